// Starting transfers and following them: the bookkeeping that ties a transfer id to the
// entry it moves, and the queue's rows kept up to date as events arrive.
import { batch } from "solid-js";
import type { SetStoreFunction } from "solid-js/store";
import type { CommandClient, ListEntry, TransferDirection, TransferEvent } from "../commands";
import { joinRemotePath } from "../commands";
import type { Side } from "../model/dragEntries";
import { isolated, shownName } from "../model/displayName";
import { trackRate, type RateSample } from "../model/transferRate";
import { isRunning, type TransferRow } from "../model/transferRow";
import type { Confirm } from "../model/dialogRequest";
import type { Log } from "./log";

export interface TransferInfo {
  direction: TransferDirection;
  name: string;
  to: string;
}

export interface TransferBookkeeping {
  transferInfo: Map<number, TransferInfo>;
  earlyDone: Set<number>;
  rateSamples: Map<number, RateSample>;
}

// The rows, newest first, and how many of them are waiting or active and how many are
// done, kept as events arrive so that no event has to look at every row.
export interface TransfersStore {
  list: TransferRow[];
  running: number;
  delivered: number;
}

export const emptyTransfers = (): TransfersStore => ({ list: [], running: 0, delivered: 0 });

// What the flows need of a pane: its folder, its listing and a way to list it again.
export interface PaneLike {
  state: { path: string; entries: ListEntry[] };
  refresh(): Promise<unknown>;
}

export interface TransferDeps {
  commands: Pick<CommandClient, "localJoin" | "enqueueTransfer" | "cancelTransfer">;
  sessionId(): string | null | undefined;
  localPane: PaneLike;
  remotePane: PaneLike;
  confirm: Confirm;
  addLog: Log["addLog"];
  runLogged: Log["runLogged"];
  transfers: TransfersStore;
  setTransfers: SetStoreFunction<TransfersStore>;
  // Milliseconds of a monotonic clock, with fractions.
  now?: () => number;
}

const SHOWN_CLASHES = 5;

// The overwrite question's body: the count, the first five names, "…" for the rest.
export function clashQuestion(names: string[]): string {
  const shown = names.slice(0, SHOWN_CLASHES).map(isolated).join(", ");
  const more = names.length > SHOWN_CLASHES ? "…" : "";
  return `${names.length} item(s) already exist in the destination and will be overwritten: ${shown}${more}`;
}

export function createTransferFlows(deps: TransferDeps) {
  const book: TransferBookkeeping = { transferInfo: new Map(), earlyDone: new Set(), rateSamples: new Map() };
  const now = deps.now ?? (() => performance.now());

  // Each row's position counted from the oldest: new rows go on top, so a row keeps its
  // number until "Clear finished" renumbers them all.
  const fromOldest = new Map<number, number>();
  const rowIndex = (id: number) => {
    const at = fromOldest.get(id);
    return at === undefined ? -1 : deps.transfers.list.length - 1 - at;
  };
  const count = (state: TransferRow["state"]) => ({ running: isRunning(state) ? 1 : 0, delivered: state === "done" ? 1 : 0 });
  const recount = (from: TransferRow["state"] | null, to: TransferRow["state"]) => {
    const before = from === null ? { running: 0, delivered: 0 } : count(from);
    const after = count(to);
    if (after.running !== before.running) deps.setTransfers("running", (n) => n + after.running - before.running);
    if (after.delivered !== before.delivered) deps.setTransfers("delivered", (n) => n + after.delivered - before.delivered);
  };

  const refreshDestination = (direction: TransferDirection) => {
    void (direction === "upload" ? deps.remotePane : deps.localPane).refresh();
  };

  const handleTransferEvent = (event: TransferEvent) => {
    const info = book.transferInfo.get(event.id);
    if (event.state === "done") {
      if (info) refreshDestination(info.direction);
      else book.earlyDone.add(event.id);
    }
    if (event.state === "error" && info) {
      deps.addLog("error", `Couldn't deliver ${isolated(info.name)}: ${shownName(event.message ?? "")}`);
    }
    const speed = trackRate(book.rateSamples, event, now());
    const index = rowIndex(event.id);
    if (index >= 0) {
      const row = deps.transfers.list[index];
      batch(() => {
        recount(row.state, event.state);
        deps.setTransfers("list", index, {
          state: event.state,
          transferred: event.transferred,
          total: event.total ?? row.total,
          current: event.current ?? row.current,
          message: event.message,
          rate: speed ?? (event.state === "active" ? row.rate : null),
        });
      });
      return;
    }
    const row: TransferRow = {
      id: event.id,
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
    fromOldest.set(row.id, deps.transfers.list.length);
    batch(() => {
      recount(null, row.state);
      deps.setTransfers("list", (list) => [row, ...list]);
    });
  };

  // Queues each entry of one pane into the other pane's folder as it is now, after asking
  // before anything there would be overwritten. Never fails: failures go to the log.
  const queueTransfers = async (side: Side, entries: ListEntry[]) => {
    const sessionId = deps.sessionId();
    if (!sessionId || entries.length === 0) return;
    const destination = side === "local" ? deps.remotePane : deps.localPane;
    const to = destination.state.path;
    const present = new Set(destination.state.entries.map((entry) => entry.name));
    const clashes = entries.filter((entry) => present.has(entry.name)).map((entry) => entry.name);
    if (clashes.length > 0) {
      const overwrite = await deps.confirm("Overwrite existing items?", clashQuestion(clashes), "Overwrite", true);
      if (!overwrite) return;
    }
    const direction: TransferDirection = side === "local" ? "upload" : "download";
    for (const entry of entries) {
      await deps.runLogged(`Queue ${isolated(entry.name)}`, async () => {
        const isDir = entry.kind === "dir";
        const localPath = direction === "upload" ? entry.path : await deps.commands.localJoin(to, entry.name);
        const remotePath = direction === "upload" ? joinRemotePath(to, entry.name) : entry.path;
        const id = await deps.commands.enqueueTransfer(sessionId, direction, localPath, remotePath, isDir);
        const info: TransferInfo = { direction, name: entry.name, to };
        book.transferInfo.set(id, info);
        const index = rowIndex(id);
        if (index >= 0) deps.setTransfers("list", index, { ...info });
        if (book.earlyDone.delete(id)) refreshDestination(direction);
      });
    }
  };

  const cancelTransfer = (id: number) => deps.runLogged("Cancel", () => deps.commands.cancelTransfer(id));

  const clearFinished = () => {
    const kept = deps.transfers.list.filter((row) => isRunning(row.state));
    fromOldest.clear();
    kept.forEach((row, i) => fromOldest.set(row.id, kept.length - 1 - i));
    deps.setTransfers({ list: kept, running: kept.length, delivered: 0 });
  };

  return {
    book,
    queueTransfers,
    handleTransferEvent,
    trackRate: (event: TransferEvent) => trackRate(book.rateSamples, event, now()),
    refreshDestination,
    cancelTransfer,
    clearFinished,
  };
}
