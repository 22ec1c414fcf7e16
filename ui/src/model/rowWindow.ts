// Which rows of a long list of fixed-height rows are in the document: those in view plus
// a few on either side, so a scroll by less than the overscan changes no row.

export interface WindowInput {
  // How far the list is scrolled past its first row, in pixels (negative while content
  // above the rows, such as the header, is still in view).
  scrolled: number;
  viewHeight: number;
  rowHeight: number;
  count: number;
  overscan: number;
}

// Rows [first, last) to put in the document; first === last when there are none.
export interface RowWindow {
  first: number;
  last: number;
}

export const OVERSCAN = 10;

export function rowWindow({ scrolled, viewHeight, rowHeight, count, overscan }: WindowInput): RowWindow {
  if (count <= 0 || !(rowHeight > 0)) return { first: 0, last: 0 };
  const top = Number.isFinite(scrolled) ? scrolled : 0;
  const height = Number.isFinite(viewHeight) && viewHeight > 0 ? viewHeight : 0;
  const clamp = (n: number) => Math.min(count, Math.max(0, n));
  const first = clamp(Math.floor(top / rowHeight) - overscan);
  const last = clamp(Math.ceil((top + height) / rowHeight) + overscan);
  return last > first ? { first, last } : { first: last, last };
}

// The scroll position a list takes after its content changed height: what it was when
// that still fits, else as far down as the new content allows.
export function clampedScroll(scrollTop: number, contentHeight: number, viewHeight: number): number {
  return Math.max(0, Math.min(scrollTop, contentHeight - viewHeight));
}

// The scroll position that shows one row, [top, top + height) in the list's content,
// below `cover` pixels at the top of the view that something else holds (the sticky
// header): unchanged when the row is in view already, else moved just enough, so that
// the row lands at the edge it came in from.
export function scrollToShow(scrollTop: number, viewHeight: number, top: number, height: number, cover: number): number {
  if (top < scrollTop + cover) return Math.max(0, top - cover);
  if (top + height > scrollTop + viewHeight) return Math.max(0, Math.min(top - cover, top + height - viewHeight));
  return scrollTop;
}
