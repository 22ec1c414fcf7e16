// One file pane's listing, selection and load state. Only the latest load may change
// the store, so answers that arrive out of order never show an older folder; a load that
// a newer one supersedes is cancelled, and refreshes asked while a load runs become one
// load that follows it.
import { batch, createSignal, type Accessor, type Setter } from "solid-js";
import type { ListEntry, Listing } from "../commands";
import { CALL_ABANDONED, errorText } from "../commands";

export type SelectMode = "single" | "toggle" | "range";

export interface PaneState {
  path: string;
  parent: string | null;
  entries: ListEntry[];
  selected: string[];
  anchor: string | null;
  loading: boolean;
  error: string | null;
  // Where "~" in the path field leads: the home folder here, the login folder on a server.
  home: string | null;
}

// Lists a folder; `signal` aborts once the answer is no longer wanted, and the loader
// then rejects (the shell's call with CALL_ABANDONED).
export type Loader = (path: string, signal: AbortSignal) => Promise<Listing>;

// Why a running load is cancelled.
export const SUPERSEDED = "a newer listing of the pane took its place";

export interface PaneStore {
  readonly state: PaneState;
  load(path: string): Promise<string | null>;
  // Lists the folder shown again; asked while a load runs, it becomes one load after
  // it, shared by every refresh asked meanwhile.
  refresh(): Promise<string | null>;
  select(path: string, mode: SelectMode): void;
  clear(): void;
  setHome(path: string | null): void;
  selectedEntries(): ListEntry[];
  // Whether one path is selected; a view that reads it is told only when that path's
  // membership changes, so a selection change touches only the rows concerned.
  isSelected(path: string): boolean;
}

// The selection that `select` gives, as a pure function of the listing and the old selection.
export function nextSelection(
  entries: readonly ListEntry[],
  selected: readonly string[],
  anchor: string | null,
  path: string,
  mode: SelectMode,
): { selected: string[]; anchor: string | null } {
  if (mode === "toggle") {
    const at = selected.indexOf(path);
    const next = at >= 0 ? [...selected.slice(0, at), ...selected.slice(at + 1)] : [...selected, path];
    return { selected: next, anchor: path };
  }
  if (mode === "range" && anchor !== null) {
    const from = entries.findIndex((e) => e.path === anchor);
    const to = entries.findIndex((e) => e.path === path);
    // Both ends must be listed; otherwise the click counts as a single one.
    if (from < 0 || to < 0) return { selected: [path], anchor: path };
    const [lo, hi] = from <= to ? [from, to] : [to, from];
    return { selected: entries.slice(lo, hi + 1).map((e) => e.path), anchor };
  }
  return { selected: [path], anchor: path };
}

// The entry an arrow key lands on, and how it is selected; null when nothing moves.
export function arrowTarget(
  entries: readonly ListEntry[],
  selected: readonly string[],
  anchor: string | null,
  direction: 1 | -1,
  shift: boolean,
): { path: string; mode: SelectMode } | null {
  if (entries.length === 0) return null;
  const mode: SelectMode = shift ? "range" : "single";
  const anchorAt = anchor === null ? -1 : entries.findIndex((e) => e.path === anchor);
  if (anchorAt < 0) return { path: entries[0].path, mode };
  let from = anchorAt;
  if (shift) {
    const chosen = new Set(selected);
    const positions: number[] = [];
    entries.forEach((e, i) => {
      if (chosen.has(e.path)) positions.push(i);
    });
    if (positions.length >= 2) {
      if (positions[0] === anchorAt) from = positions[positions.length - 1];
      else if (positions[positions.length - 1] === anchorAt) from = positions[0];
    }
  }
  const to = Math.min(entries.length - 1, Math.max(0, from + direction));
  return { path: entries[to].path, mode };
}

// Each field is a signal of its own behind a getter, so a listing's entries stay plain
// objects: rows read them without per-property tracking, which a proxy would add.
// `shown` is told of each listing the pane comes to show.
export function createPaneStore(loader: Loader, shown?: (listing: Listing) => void): PaneStore {
  const [path, setPath] = createSignal("");
  const [parent, setParent] = createSignal<string | null>(null);
  const [entries, setEntries] = createSignal<ListEntry[]>([]);
  const [selected, setSelected] = createSignal<string[]>([]);
  const [anchor, setAnchor] = createSignal<string | null>(null);
  const [loading, setLoading] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [home, setHome] = createSignal<string | null>(null);
  const state: PaneState = {
    get path() {
      return path();
    },
    get parent() {
      return parent();
    },
    get entries() {
      return entries();
    },
    get selected() {
      return selected();
    },
    get anchor() {
      return anchor();
    },
    get loading() {
      return loading();
    },
    get error() {
      return error();
    },
    get home() {
      return home();
    },
  };
  let requests = 0;
  // The latest load's cancel, while it runs.
  let running: AbortController | null = null;
  // The refresh that follows the running load, shared by every refresh asked meanwhile.
  let followUp: { done: Promise<string | null>; settle: (outcome: string | null) => void } | null = null;

  // Per-path membership flags, made when a view first asks about a path.
  const flags = new Map<string, [Accessor<boolean>, Setter<boolean>]>();
  let chosen = new Set<string>();

  const setSelection = (next: string[], nextAnchor: string | null) => {
    const nextSet = new Set(next);
    batch(() => {
      for (const p of chosen) if (!nextSet.has(p)) flags.get(p)?.[1](false);
      for (const p of nextSet) if (!chosen.has(p)) flags.get(p)?.[1](true);
      chosen = nextSet;
      setSelected(next);
      setAnchor(nextAnchor);
    });
  };

  // The rows of the old listing go with it, and their flags with them.
  const forgetFlags = () => {
    flags.clear();
    chosen = new Set();
  };

  const start = async (target: string): Promise<string | null> => {
    const request = ++requests;
    running?.abort(SUPERSEDED);
    const cancel = new AbortController();
    running = cancel;
    batch(() => {
      setLoading(true);
      setError(null);
    });
    let outcome: string | null = null;
    try {
      const listing = await loader(target, cancel.signal);
      if (request === requests) {
        batch(() => {
          forgetFlags();
          setPath(listing.path);
          setParent(listing.parent);
          setEntries(listing.entries);
          setSelected([]);
          setAnchor(null);
          setLoading(false);
        });
        shown?.(listing);
      }
    } catch (err) {
      // A load cancelled because a newer one took its place did not fail: its answer
      // was simply no longer wanted. A failure that came anyway is still given.
      if (cancel.signal.aborted && (err === cancel.signal.reason || err === CALL_ABANDONED)) return null;
      outcome = errorText(err);
      if (request === requests) {
        batch(() => {
          setLoading(false);
          setError(outcome);
        });
      }
    }
    if (request === requests) {
      running = null;
      const next = followUp;
      followUp = null;
      // The folder shown now, listed again for the refreshes asked meanwhile.
      if (next) void start(path()).then(next.settle);
    }
    return outcome;
  };

  // A load lists afresh, so it also answers a refresh that was waiting for the load before.
  const load = (target: string): Promise<string | null> => {
    const waiting = followUp;
    followUp = null;
    const done = start(target);
    if (waiting) void done.then(waiting.settle);
    return done;
  };

  const refresh = (): Promise<string | null> => {
    if (running === null) return start(path());
    if (!followUp) {
      let settle!: (outcome: string | null) => void;
      const done = new Promise<string | null>((resolve) => (settle = resolve));
      followUp = { done, settle };
    }
    return followUp.done;
  };

  return {
    state,
    load,
    refresh,
    select(target, mode) {
      const next = nextSelection(entries(), selected(), anchor(), target, mode);
      setSelection(next.selected, next.anchor);
    },
    clear() {
      batch(() => {
        forgetFlags();
        setEntries([]);
        setSelected([]);
        setPath("");
        setParent(null);
        setError(null);
        setHome(null);
      });
    },
    setHome(path) {
      setHome(path);
    },
    selectedEntries() {
      const set = new Set(selected());
      return entries().filter((e) => set.has(e.path));
    },
    isSelected(target) {
      let flag = flags.get(target);
      if (!flag) {
        flag = createSignal(chosen.has(target));
        flags.set(target, flag);
      }
      return flag[0]();
    },
  };
}
