// The three splitters and how each moves the layout: every new value is clamped to the
// window first; drags store once at their end, keys and resets at once.
import { LAYOUT_MINIMUMS as MIN, clampShare, type Layout, type LayoutStore } from "../stores/LayoutStore";
import type { SplitterWiring } from "../model/splitter";

const TRACK = 8;
const HALF_TRACK = 4;
const SHARE_STEP = { small: 0.02, large: 0.1 };
const HEIGHT_STEP = { small: 16, large: 64 };

export interface LayoutElements {
  root(): HTMLElement | undefined;
  panes(): HTMLElement | undefined;
  bottom(): HTMLElement | undefined;
}

export interface LayoutWiring {
  applyLayout(): void;
  panesSplitter: SplitterWiring;
  rowSplitter: SplitterWiring;
  queueSplitter: SplitterWiring;
}

const width = (el: HTMLElement | undefined) => el?.getBoundingClientRect().width ?? 0;
const height = (el: Element | null | undefined) => el?.getBoundingClientRect().height ?? 0;

export function clampBottom(value: number, maxBottomHeight: number): number {
  return Math.round(Math.min(maxBottomHeight, Math.max(MIN.bottom, value)));
}

// The most the bottom panel may take while the panes row keeps its least height.
export function maxBottomHeight(rootHeight: number, titlebarHeight: number, connectBarHeight: number): number {
  return Math.max(MIN.bottom, rootHeight - titlebarHeight - connectBarHeight - 32 - MIN.panesHeight);
}

export function createLayoutWiring(layout: LayoutStore, el: LayoutElements): LayoutWiring {
  const panesShare = (v: number) => clampShare(v, width(el.panes()) - TRACK, MIN.pane, MIN.pane);
  const queueShare = (v: number) => clampShare(v, width(el.bottom()) - TRACK, MIN.queue, MIN.log);
  const bottomHeight = (v: number) => {
    const root = el.root();
    const max = maxBottomHeight(
      height(root),
      height(root?.querySelector(".titlebar")),
      height(root?.querySelector(".connect-bar")),
    );
    return clampBottom(v, max);
  };

  // What the user last chose (or the stored layout): fitting to the window starts from it,
  // so a window that opens small, or shrinks and grows again, gets the layout back.
  const wanted = layout.get();
  const choose = (changes: Partial<Layout>, store: boolean) => {
    Object.assign(wanted, changes);
    layout.set(changes, store);
  };

  const applyLayout = () => {
    // No size yet: the first real one comes with a resize event.
    const root = el.root()?.getBoundingClientRect();
    if (!root || root.width === 0 || root.height === 0) return;
    layout.set({ panes: panesShare(wanted.panes) });
    layout.set({ queue: queueShare(wanted.queue) });
    layout.set({ bottom: bottomHeight(wanted.bottom) });
  };
  const reset = (key: keyof Layout) => {
    layout.reset(key);
    wanted[key] = layout.get()[key];
    applyLayout();
  };

  const shareAt = (p: number, row: HTMLElement | undefined) => {
    const rect = row?.getBoundingClientRect();
    if (!rect) return 0.5;
    return (p - rect.left - HALF_TRACK) / (rect.width - TRACK);
  };

  return {
    applyLayout,
    panesSplitter: {
      get value() {
        return layout.layout().panes * 100;
      },
      onDrag: (p) => choose({ panes: panesShare(shareAt(p, el.panes())) }, false),
      onEnd: () => layout.save(),
      onStep: (dir, large) =>
        choose({ panes: panesShare(layout.get().panes + dir * (large ? SHARE_STEP.large : SHARE_STEP.small)) }, true),
      onReset: () => reset("panes"),
    },
    rowSplitter: {
      get value() {
        return Math.min(100, (layout.layout().bottom / Math.max(1, window.innerHeight)) * 100);
      },
      onDrag: (p) => {
        const bottomEdge = el.root()?.getBoundingClientRect().bottom ?? window.innerHeight;
        choose({ bottom: bottomHeight(bottomEdge - TRACK - p - HALF_TRACK) }, false);
      },
      onEnd: () => layout.save(),
      onStep: (dir, large) =>
        choose({ bottom: bottomHeight(layout.get().bottom - dir * (large ? HEIGHT_STEP.large : HEIGHT_STEP.small)) }, true),
      onReset: () => reset("bottom"),
    },
    queueSplitter: {
      get value() {
        return layout.layout().queue * 100;
      },
      onDrag: (p) => choose({ queue: queueShare(shareAt(p, el.bottom())) }, false),
      onEnd: () => layout.save(),
      onStep: (dir, large) =>
        choose({ queue: queueShare(layout.get().queue + dir * (large ? SHARE_STEP.large : SHARE_STEP.small)) }, true),
      onReset: () => reset("queue"),
    },
  };
}

// Grid columns of a row split by `share`: two fraction tracks around the splitter track.
export function splitColumns(share: number): string {
  return `minmax(0, ${share}fr) ${TRACK}px minmax(0, ${1 - share}fr)`;
}
