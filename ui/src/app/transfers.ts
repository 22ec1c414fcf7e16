// Starting transfers and following them: the queue's rows, the bookkeeping that ties a
// transfer id to the entry it moves, the speed estimate and the flight curve.
import { batch } from "solid-js";
import type { SetStoreFunction } from "solid-js/store";
import type { CommandClient, ListEntry, TransferDirection, TransferEvent } from "../commands";
import { joinRemotePath } from "../commands";
import type { Side } from "../model/dragEntries";
import { formatSize } from "../model/format";
import { isolated, shownName } from "../model/displayName";
import type { Confirm } from "./dialogs";
import type { Log } from "./log";


export interface TransferRow {
  id: number;
  direction: TransferDirection | null;
  name: string;
  to: string | null;
  state: TransferEvent["state"];
  transferred: number;
  total: number | null;
  current: string | null;
  message: string | null;
  rate: number | null;
}

export interface TransferInfo {
  direction: TransferDirection;
  name: string;
  to: string;
}

export interface RateSample {
  at: number;
  bytes: number;
  rate: number | null;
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

export const SAMPLE_SECONDS = 0.25;
const OLD_WEIGHT = 0.7;
const NEW_WEIGHT = 0.3;
const SHOWN_CLASHES = 5;

export function isRunning(state: TransferRow["state"]): boolean {
  return state === "queued" || state === "active";
}

// A whole percentage, halves rounded up and capped at 100; null without a usable total.
export function percentOf(done: number, total: number | null | undefined): number | null {
  if (total === 0 || total === null || total === undefined) return null;
  return Math.min(100, Math.round((done / total) * 100));
}

// The flight curve: a quadratic curve on a 100 × 26 grid from (4, 23) over (50, −3) to (96, 23).
export const FLIGHT = { p0: { x: 4, y: 23 }, p1: { x: 50, y: -3 }, p2: { x: 96, y: 23 } } as const;

export function flightPoint(t: number): { x: number; y: number } {
  const s = 1 - t;
  return {
    x: s * s * FLIGHT.p0.x + 2 * s * t * FLIGHT.p1.x + t * t * FLIGHT.p2.x,
    y: s * s * FLIGHT.p0.y + 2 * s * t * FLIGHT.p1.y + t * t * FLIGHT.p2.y,
  };
}

const hasTotal = (row: TransferRow) => row.total !== null && row.total !== 0;

// The state badge and the status line of a row.
export function transferBadge(row: TransferRow): string {
  switch (row.state) {
    case "queued":
      return "Waiting";
    case "active":
      return hasTotal(row) ? `${percentOf(row.transferred, row.total)}%` : formatSize(row.transferred);
    case "done":
      return "Delivered";
    case "error":
      return "Failed";
    case "cancelled":
      return "Cancelled";
  }
}

export function transferStatus(row: TransferRow): string {
  switch (row.state) {
    case "queued":
      return "Queued behind other transfers";
    case "active": {
      const moved = hasTotal(row) ? `${formatSize(row.transferred)} of ${formatSize(row.total!)}` : formatSize(row.transferred);
      return row.rate !== null ? `${moved} · ${formatSize(row.rate)}/s` : moved;
    }
    case "done":
      return formatSize(row.transferred);
    case "error":
      return row.message ? shownName(row.message) : "The transfer failed";
    case "cancelled":
      return "Stopped before it finished";
  }
}

// The queue's summary beside its heading.
export function queueSummary(running: number, delivered: number, rows: number): string {
  if (running > 0) return `Flying ${running} ${running === 1 ? "item" : "items"}`;
  return rows > 0 && delivered === rows ? "All delivered" : "";
}

// The overwrite question's body: the count, the first five names, "…" for the rest.
export function clashQuestion(names: string[]): string {
  const shown = names.slice(0, SHOWN_CLASHES).map(isolated).join(", ");
  const more = names.length > SHOWN_CLASHES ? "…" : "";
  return `${names.length} item(s) already exist in the destination and will be overwritten: ${shown}${more}`;
}

// The smoothed speed of an active transfer in bytes per second: at most one sample per
// quarter second, each blended 0.7 old / 0.3 new; any other state forgets the sample.
export function trackRate(samples: Map<number, RateSample>, event: TransferEvent, now: number): number | null {
  if (event.state !== "active") {
    samples.delete(event.id);
    return null;
  }
  const sample = samples.get(event.id);
  if (!sample) {
    samples.set(event.id, { at: now, bytes: event.transferred, rate: null });
    return null;
  }
  const elapsed = (now - sample.at) / 1000;
  if (elapsed < SAMPLE_SECONDS) return sample.rate;
  const instant = Math.max(0, event.transferred - sample.bytes) / elapsed;
  const rate = sample.rate === null ? instant : OLD_WEIGHT * sample.rate + NEW_WEIGHT * instant;
  samples.set(event.id, { at: now, bytes: event.transferred, rate });
  return rate;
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
