// Starting transfers and following them: the bookkeeping that ties a transfer id to the
// entry it moves, and the queue's rows kept up to date as events arrive.
import { batch } from "solid-js";
import type { SetStoreFunction } from "solid-js/store";
import type { CommandClient, ListEntry, TransferDirection, TransferEvent } from "../commands";
import { errorText, joinRemotePath } from "../commands";
import type { Side } from "../model/dragEntries";
import { isolated, shownMessage } from "../model/displayName";
import { trackRate, type RateSample } from "../model/transferRate";
import { isRunning, type TransferRow } from "../model/transferRow";
import { isRepaired, REPAIRED_NAME, usableEntries } from "../model/repairedName";
import type { Confirm } from "../model/dialogRequest";
import type { Log } from "./log";
import { createFrameQueue, spacedFrames, type Schedule } from "./frameQueue";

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

// The rows, oldest first (the queue shows them newest first), and how many of them are
// waiting or active and how many are done, kept as events arrive so that no event has to
// look at every row; and how many entries of selections are still to be queued (they
// have no row yet). Oldest first, a new row is appended: the rows before it stay where
// they are, so neither the store nor the view has to walk the whole list for it.
export interface TransfersStore {
  list: TransferRow[];
  running: number;
  delivered: number;
  unqueued: number;
}

export const emptyTransfers = (): TransfersStore => ({ list: [], running: 0, delivered: 0, unqueued: 0 });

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
  // When the events and answers received since the last run are applied to the store.
  schedule?: Schedule;
}

const SHOWN_CLASHES = 5;
// How many entries of one selection may be on their way to the native side at once:
// enough that the worker never waits for the page, few enough that a stop leaves little
// in flight.
export const QUEUE_WINDOW = 64;
// The native side's answers that mean the session itself is gone.
const SESSION_GONE = new Set(["Not connected", "Transfer worker stopped"]);
// Destination refreshes for finished transfers: the first at once, then at most one per
// gap while transfers keep finishing, and one after the last of them.
export const REFRESH_GAP_MS = 1000;
// How often the queue changes at most while events keep coming.
export const QUEUE_UPDATE_MS = 100;

// The first five names, isolated, then "…" for the rest.
function someNames(names: string[]): string {
  const shown = names.slice(0, SHOWN_CLASHES).map(isolated).join(", ");
  return names.length > SHOWN_CLASHES ? `${shown}…` : shown;
}

// The overwrite question's body: the count, the first five names, "…" for the rest.
export function clashQuestion(names: string[]): string {
  return `${names.length} item(s) already exist in the destination and will be overwritten: ${someNames(names)}`;
}

// The one line a selection's queueing leaves when its session went away: why, how many
// entries were not queued, and the first of them.
export function unqueuedLine(reason: string, names: string[]): string {
  const count = `${names.length} ${names.length === 1 ? "item" : "items"}`;
  return `Queue stopped (${shownMessage(reason)}): ${count} not queued: ${someNames(names)}`;
}

// Why a selection's queueing stops, given the session it started with and the shell's
// session now: null while it is the same.
export function sessionChange(started: string, now: string | null | undefined): string | null {
  if (now === started) return null;
  return now ? "another connection was opened" : "disconnected";
}

const queuedEvent = (id: number): TransferEvent => ({ id, state: "queued", transferred: 0, total: null, current: null, message: null });

export function createTransferFlows(deps: TransferDeps) {
  const book: TransferBookkeeping = { transferInfo: new Map(), earlyDone: new Set(), rateSamples: new Map() };
  const now = deps.now ?? (() => performance.now());

  // Each row's position in the list: a row keeps it until "Clear finished" renumbers them.
  const position = new Map<number, number>();
  const rowIndex = (id: number) => position.get(id) ?? -1;
  const count = (state: TransferRow["state"]) => ({ running: isRunning(state) ? 1 : 0, delivered: state === "done" ? 1 : 0 });
  const recount = (from: TransferRow["state"] | null, to: TransferRow["state"]) => {
    const before = from === null ? { running: 0, delivered: 0 } : count(from);
    const after = count(to);
    if (after.running !== before.running) deps.setTransfers("running", (n) => n + after.running - before.running);
    if (after.delivered !== before.delivered) deps.setTransfers("delivered", (n) => n + after.delivered - before.delivered);
  };

  // A batch of files finishing one after another lists its destination a few times, not
  // once per file; the pane itself merges a refresh asked while one runs.
  const gates: Record<TransferDirection, { timer: ReturnType<typeof setTimeout> | undefined; owed: boolean }> = {
    upload: { timer: undefined, owed: false },
    download: { timer: undefined, owed: false },
  };
  const refreshNow = (direction: TransferDirection) => {
    void (direction === "upload" ? deps.remotePane : deps.localPane).refresh();
  };
  const refreshDestination = (direction: TransferDirection) => {
    const gate = gates[direction];
    if (gate.timer !== undefined) {
      gate.owed = true;
      return;
    }
    refreshNow(direction);
    const reopen = () => {
      gate.timer = undefined;
      if (!gate.owed) return;
      gate.owed = false;
      refreshDestination(direction);
    };
    gate.timer = setTimeout(reopen, REFRESH_GAP_MS);
  };

  // Ids whose row an event made before their enqueue's answer was applied.
  const rowBeforeAnswer = new Set<number>();
  const unqueuedDone = () => deps.setTransfers("unqueued", (n) => n - 1);

  // The events of one transfer, in the order they came: each is heard (the destination
  // refreshed when it is done, the log told when it failed, its speed tracked), and the
  // row is written once, as the last of them leaves it.
  const handleTransferEvents = (events: TransferEvent[]) => {
    const id = events[0].id;
    const info = book.transferInfo.get(id);
    const index = rowIndex(id);
    const before = index >= 0 ? deps.transfers.list[index] : null;
    let row: TransferRow | null = null;
    for (const event of events) {
      if (event.state === "done") {
        if (info) refreshDestination(info.direction);
        else book.earlyDone.add(id);
      }
      if (event.state === "error" && info) {
        deps.addLog("error", `Couldn't deliver ${isolated(info.name)}: ${shownMessage(event.message ?? "")}`);
      }
      // Delivered, with something left behind that the user has to know about (an
      // original that could not be removed after it was replaced).
      if (event.state === "done" && event.message && info) {
        deps.addLog("info", `Delivered ${isolated(info.name)}: ${shownMessage(event.message)}`);
      }
      const speed = trackRate(book.rateSamples, event, now());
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
        deps.setTransfers("list", index, {
          state: after.state,
          transferred: after.transferred,
          total: after.total,
          current: after.current,
          message: after.message,
          rate: after.rate,
        });
      });
      return;
    }
    const at = deps.transfers.list.length;
    position.set(id, at);
    rowBeforeAnswer.add(id);
    batch(() => {
      recount(null, after.state);
      deps.setTransfers("list", at, after);
    });
  };
  const handleTransferEvent = (event: TransferEvent) => handleTransferEvents([event]);

  // Events as the native side sends them and the answers to a selection's enqueues: a
  // file of a selection brings several, and hundreds may come between two frames. They
  // are applied together, in the order they came, a few times a second, so the queue and
  // its header change (and the window repaints) once for a whole burst.
  const later = createFrameQueue<() => void>(
    (updates) => batch(() => updates.forEach((update) => update())),
    deps.schedule ?? spacedFrames(QUEUE_UPDATE_MS),
  );
  // A transfer's events that come before its first one is applied join it: a small file
  // brings three or four at once, and its row is written once for all of them.
  const gathering = new Map<number, TransferEvent[]>();
  const receiveTransferEvent = (event: TransferEvent) => {
    const run = gathering.get(event.id);
    if (run) {
      run.push(event);
      return;
    }
    const fresh = [event];
    gathering.set(event.id, fresh);
    later(() => {
      gathering.delete(event.id);
      handleTransferEvents(fresh);
    });
  };

  // Queues each entry of one pane into the other pane's folder as it is now, after asking
  // before anything there would be overwritten. Never fails: failures go to the log.
  //
  // The entries' calls are sent without waiting for the answer of the one before (up to
  // QUEUE_WINDOW at a time), so the worker is never left idle by the page's round trips;
  // the enqueues still go out in the entries' order, so the ids and the native queue keep
  // it. A disconnect, a new connection or a session the native side no longer knows stops
  // the loop at once, with one line for everything not queued.
  const queueTransfers = async (side: Side, chosen: ListEntry[]) => {
    const sessionId = deps.sessionId();
    if (!sessionId) return;
    const refused: ListEntry[] = [];
    const entries = usableEntries(chosen, (entry) => refused.push(entry));
    for (const entry of refused) await deps.runLogged(`Queue ${isolated(entry.name)}`, () => Promise.reject(REPAIRED_NAME));
    if (entries.length === 0) return;
    const destination = side === "local" ? deps.remotePane : deps.localPane;
    const to = destination.state.path;
    // A repaired name is not the name a transfer would write.
    const present = new Set(destination.state.entries.filter((e) => !isRepaired(e)).map((entry) => entry.name));
    const clashes = entries.filter((entry) => present.has(entry.name)).map((entry) => entry.name);
    if (clashes.length > 0) {
      const overwrite = await deps.confirm("Overwrite existing items?", clashQuestion(clashes), "Overwrite", true);
      if (!overwrite) return;
    }
    const direction: TransferDirection = side === "local" ? "upload" : "download";
    let stopped: string | null = null;
    const notQueued: number[] = [];
    const stillOn = () => (stopped ??= sessionChange(sessionId, deps.sessionId())) === null;
    deps.setTransfers("unqueued", (n) => n + entries.length);

    const queueOne = async (at: number, turn: Promise<void>, passTurn: () => void) => {
      const entry = entries[at];
      let answered = false;
      try {
        const isDir = entry.kind === "dir";
        const joined = direction === "upload" ? Promise.resolve(entry.path) : deps.commands.localJoin(to, entry.name);
        let localPath: string;
        try {
          localPath = await joined;
        } catch (err) {
          if (stopped === null) deps.addLog("error", `Queue ${isolated(entry.name)}: ${shownMessage(errorText(err))}`);
          else notQueued.push(at);
          return;
        } finally {
          await turn;
        }
        if (!stillOn()) {
          notQueued.push(at);
          return;
        }
        const remotePath = direction === "upload" ? joinRemotePath(to, entry.name) : entry.path;
        const sent = deps.commands.enqueueTransfer(sessionId, direction, localPath, remotePath, isDir);
        // The next entry's enqueue may go out now: after this one.
        passTurn();
        let id: number;
        try {
          id = await sent;
        } catch (err) {
          const text = errorText(err);
          if (SESSION_GONE.has(text)) stopped ??= text;
          if (stopped !== null) notQueued.push(at);
          else deps.addLog("error", `Queue ${isolated(entry.name)}: ${shownMessage(text)}`);
          return;
        }
        const info: TransferInfo = { direction, name: entry.name, to };
        book.transferInfo.set(id, info);
        answered = true;
        // The entry stops counting as unqueued as its row starts counting as running: an
        // answer means the transfer is queued, so without a row yet it gets one now.
        later(() => {
          const index = rowIndex(id);
          if (index >= 0) {
            if (deps.transfers.list[index].direction === null) deps.setTransfers("list", index, { ...info });
          } else if (!rowBeforeAnswer.has(id)) handleTransferEvent(queuedEvent(id));
          rowBeforeAnswer.delete(id);
          unqueuedDone();
        });
        if (book.earlyDone.delete(id)) refreshDestination(direction);
      } finally {
        passTurn();
        if (!answered) later(unqueuedDone);
      }
    };

    const inFlight: Promise<void>[] = [];
    let turn: Promise<void> = Promise.resolve();
    for (let at = 0; at < entries.length; at++) {
      if (inFlight.length >= QUEUE_WINDOW) await inFlight.shift();
      if (!stillOn()) {
        for (let rest = at; rest < entries.length; rest++) notQueued.push(rest);
        deps.setTransfers("unqueued", (n) => n - (entries.length - at));
        break;
      }
      let passTurn!: () => void;
      const next = new Promise<void>((resolve) => (passTurn = resolve));
      inFlight.push(queueOne(at, turn, passTurn));
      turn = next;
    }
    await Promise.all(inFlight);
    if (stopped !== null && notQueued.length > 0) {
      notQueued.sort((a, b) => a - b);
      deps.addLog("error", unqueuedLine(stopped, notQueued.map((at) => entries[at].name)));
    }
  };

  const cancelTransfer = (id: number) => deps.runLogged("Cancel", () => deps.commands.cancelTransfer(id));

  const clearFinished = () => {
    const kept = deps.transfers.list.filter((row) => isRunning(row.state));
    position.clear();
    kept.forEach((row, i) => position.set(row.id, i));
    deps.setTransfers({ list: kept, running: kept.length, delivered: 0 });
  };

  return {
    book,
    queueTransfers,
    handleTransferEvent,
    receiveTransferEvent,
    trackRate: (event: TransferEvent) => trackRate(book.rateSamples, event, now()),
    refreshDestination,
    cancelTransfer,
    clearFinished,
  };
}
