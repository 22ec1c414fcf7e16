// The transfer queue's rows, kept up to date as the transfers' events arrive. The rows
// are oldest first (the queue shows them newest first); with them, how many are waiting
// or active and how many are done, kept as events arrive so that no event has to look at
// every row; and how many entries of selections are still to be queued (they have no row
// yet). Oldest first, a new row is appended: the rows before it stay where they are, so
// neither the store nor the view has to walk the whole list for it.
import { batch } from "solid-js";
import { createStore } from "solid-js/store";
import type { TransferDirection, TransferEvent } from "../commands";
import { trackRate, type RateSample } from "../model/transferRate";
import { isRunning, type TransferRow } from "../model/transferRow";

// What the page knows of a transfer it queued: the entry's direction, name and destination.
export interface TransferInfo {
  direction: TransferDirection;
  name: string;
  to: string;
}

export interface TransfersStore {
  // Read through the store, so views follow every change.
  readonly list: TransferRow[];
  readonly running: number;
  readonly delivered: number;
  readonly unqueued: number;
  has(id: number): boolean;
  // Folds one transfer's events, in the order they came, into its row, written once as
  // the last of them leaves it. A transfer without a row gets one, named after `info`, or
  // "Transfer" with no destination while the page does not know it yet. True when the
  // row is new.
  fold(events: TransferEvent[], info: TransferInfo | undefined): boolean;
  // Gives a row made before the page knew its transfer the entry's names.
  describe(id: number, info: TransferInfo): void;
  // `count` more entries of selections on their way to be queued (fewer when negative).
  addUnqueued(count: number): void;
  // Keeps the waiting and active rows only.
  clearFinished(): void;
}

interface Rows {
  list: TransferRow[];
  running: number;
  delivered: number;
  unqueued: number;
}

// `now`: milliseconds of a monotonic clock, with fractions, for the rows' speeds.
export function createTransfersStore(now: () => number = () => performance.now()): TransfersStore {
  const [rows, setRows] = createStore<Rows>({ list: [], running: 0, delivered: 0, unqueued: 0 });
  const rateSamples = new Map<number, RateSample>();

  // Each row's position in the list: a row keeps it until "Clear finished" renumbers them.
  const position = new Map<number, number>();
  const rowIndex = (id: number) => position.get(id) ?? -1;
  const count = (state: TransferRow["state"]) => ({ running: isRunning(state) ? 1 : 0, delivered: state === "done" ? 1 : 0 });
  const recount = (from: TransferRow["state"] | null, to: TransferRow["state"]) => {
    const before = from === null ? { running: 0, delivered: 0 } : count(from);
    const after = count(to);
    if (after.running !== before.running) setRows("running", (n) => n + after.running - before.running);
    if (after.delivered !== before.delivered) setRows("delivered", (n) => n + after.delivered - before.delivered);
  };

  const fold = (events: TransferEvent[], info: TransferInfo | undefined) => {
    const id = events[0].id;
    const index = rowIndex(id);
    const before = index >= 0 ? rows.list[index] : null;
    let row: TransferRow | null = null;
    for (const event of events) {
      const speed = trackRate(rateSamples, event, now());
      const last: TransferRow | null = row ?? before;
      row = last
        ? {
            ...last,
            state: event.state,
            transferred: event.transferred,
            total: event.total ?? last.total,
            current: event.current ?? last.current,
            message: event.message,
            rate: speed ?? (event.state === "active" ? last.rate : null),
          }
        : {
            id,
            direction: info?.direction ?? null,
            name: info?.name ?? "Transfer",
            to: info?.to ?? null,
            state: event.state,
            transferred: event.transferred,
            total: event.total,
            current: event.current,
            message: event.message,
            rate: speed,
          };
    }
    const after = row!;
    if (before) {
      batch(() => {
        recount(before.state, after.state);
        setRows("list", index, {
          state: after.state,
          transferred: after.transferred,
          total: after.total,
          current: after.current,
          message: after.message,
          rate: after.rate,
        });
      });
      return false;
    }
    const at = rows.list.length;
    position.set(id, at);
    batch(() => {
      recount(null, after.state);
      setRows("list", at, after);
    });
    return true;
  };

  return {
    get list() {
      return rows.list;
    },
    get running() {
      return rows.running;
    },
    get delivered() {
      return rows.delivered;
    },
    get unqueued() {
      return rows.unqueued;
    },
    has: (id) => rowIndex(id) >= 0,
    fold,
    describe: (id, info) => {
      const index = rowIndex(id);
      if (index >= 0 && rows.list[index].direction === null) setRows("list", index, { ...info });
    },
    addUnqueued: (count) => setRows("unqueued", (n) => n + count),
    clearFinished: () => {
      const kept = rows.list.filter((row) => isRunning(row.state));
      position.clear();
      kept.forEach((row, i) => position.set(row.id, i));
      setRows({ list: kept, running: kept.length, delivered: 0 });
    },
  };
}
