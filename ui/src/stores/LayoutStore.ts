// The window's panel layout: the panes share, the bottom panel's height and the queue
// share, read once from web storage and stored only when asked.
import { createSignal, type Accessor } from "solid-js";
import { isRecord, readStoredJson, writeStored } from "../storage";

export interface Layout {
  panes: number;
  bottom: number;
  queue: number;
}

export const LAYOUT_KEY = "tarrow.layout";
export const LAYOUT_DEFAULTS: Readonly<Layout> = { panes: 0.5, bottom: 240, queue: 0.6 };
// Least sizes in pixels that the clamping keeps.
export const LAYOUT_MINIMUMS = { pane: 340, bottom: 90, panesHeight: 240, queue: 260, log: 180 } as const;

const isShare = (v: unknown): v is number => typeof v === "number" && v > 0 && v < 1;

export function readLayout(stored: unknown): Layout {
  if (!isRecord(stored)) return { ...LAYOUT_DEFAULTS };
  const { panes, bottom, queue } = stored;
  return {
    panes: isShare(panes) ? panes : LAYOUT_DEFAULTS.panes,
    // No upper bound here: the first fit to the window brings a huge height back.
    bottom: typeof bottom === "number" && bottom >= LAYOUT_MINIMUMS.bottom ? Math.round(bottom) : LAYOUT_DEFAULTS.bottom,
    queue: isShare(queue) ? queue : LAYOUT_DEFAULTS.queue,
  };
}

// The share of a width that leaves at least `left` and `right` pixels on each side.
export function clampShare(v: number, W: number, left: number, right: number): number {
  if (W <= left + right) return 0.5;
  return Math.min(1 - right / W, Math.max(left / W, v));
}

export interface LayoutStore {
  layout: Accessor<Layout>;
  get(): Layout;
  set(changes: Partial<Layout>, store?: boolean): void;
  save(): void;
  reset(key: keyof Layout): void;
}

export function createLayoutStore(): LayoutStore {
  const [layout, setLayout] = createSignal<Layout>(readLayout(readStoredJson(LAYOUT_KEY)));
  const save = () => writeStored(LAYOUT_KEY, JSON.stringify(layout()));
  const set = (changes: Partial<Layout>, store = false) => {
    setLayout({ ...layout(), ...changes });
    if (store) save();
  };
  return {
    layout,
    get: () => ({ ...layout() }),
    set,
    save,
    reset: (key) => set({ [key]: LAYOUT_DEFAULTS[key] }, true),
  };
}
