// The window of rows a scrolling list of fixed-height rows keeps in the document, kept
// up to date as the list scrolls or changes size: the row height comes from a CSS
// variable on the scrolling view, read once when the list is mounted.
import { createMemo, createSignal, onCleanup, onMount, type Accessor } from "solid-js";
import { rowWindow, type RowWindow } from "../model/rowWindow";

export interface RowWindowOptions {
  // The scrolling element; its CSS variable `heightVar` holds the row height.
  view: () => HTMLElement | undefined;
  heightVar: string;
  // The height used while the stylesheet cannot be read.
  defaultRowHeight: number;
  count: Accessor<number>;
  overscan: number;
  // The element holding the rows when content above them (a header) scrolls with them:
  // its offset is where the rows start, and a change of its size is measured too.
  rows?: () => HTMLElement | undefined;
}

export interface RowWindowState {
  range: Accessor<RowWindow>;
  rowHeight: Accessor<number>;
  // Reads the scroll position, the view's height and where the rows start.
  measure: () => void;
  // Reads only the scroll position: all a scroll event changes.
  scrolled: () => void;
}

export function createRowWindow(options: RowWindowOptions): RowWindowState {
  const [rowHeight, setRowHeight] = createSignal(options.defaultRowHeight);
  const [scrollTop, setScrollTop] = createSignal(0);
  const [viewHeight, setViewHeight] = createSignal(0);
  const [rowsTop, setRowsTop] = createSignal(0);

  const range = createMemo(
    () =>
      rowWindow({
        scrolled: scrollTop() - rowsTop(),
        viewHeight: viewHeight(),
        rowHeight: rowHeight(),
        count: options.count(),
        overscan: options.overscan,
      }),
    undefined,
    { equals: (a, b) => a.first === b.first && a.last === b.last },
  );

  const measure = () => {
    const view = options.view();
    if (!view) return;
    if (options.rows) {
      const rows = options.rows();
      if (!rows) return;
      setRowsTop(rows.offsetTop);
    }
    setViewHeight(view.clientHeight);
    setScrollTop(view.scrollTop);
  };
  const scrolled = () => {
    const view = options.view();
    if (view) setScrollTop(view.scrollTop);
  };

  onMount(() => {
    const view = options.view();
    if (!view) return;
    const height = parseFloat(getComputedStyle(view).getPropertyValue(options.heightVar));
    if (height > 0) setRowHeight(height);
    const resize = new ResizeObserver(measure);
    resize.observe(view);
    const rows = options.rows?.();
    if (rows) resize.observe(rows);
    onCleanup(() => resize.disconnect());
    measure();
  });

  return { range, rowHeight, measure, scrolled };
}
