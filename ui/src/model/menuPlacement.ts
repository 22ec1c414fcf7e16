// Where a drop-down opens and which option the arrow keys reach: pure rules, so the
// components only measure and apply them.

export interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

// Keeps a menu this far from the window's edges.
const MARGIN = 8;
const GAP = 6;

// The window position of a menu of `menu`'s size opened from the button at `button`:
// below it and right-aligned with it, moved left or right to stay inside the window, and
// above the button when there is no room below but there is above.
export function menuPlacement(button: Box, menu: Size, view: Size): { left: number; top: number } {
  const maxLeft = Math.max(MARGIN, view.width - MARGIN - menu.width);
  const left = Math.min(maxLeft, Math.max(MARGIN, button.right - menu.width));
  const below = button.bottom + GAP;
  const above = button.top - GAP - menu.height;
  const top = below + menu.height <= view.height - MARGIN || above < MARGIN ? below : above;
  return { left, top: Math.max(MARGIN, Math.min(top, view.height - MARGIN - menu.height)) };
}

// The option reached from `from` by `step` (+1 next, -1 previous, ±Infinity the last or
// the first), staying on the ends of the list.
export function stepOption(ids: readonly string[], from: string, step: number): string {
  if (ids.length === 0) return from;
  if (step === Infinity) return ids[ids.length - 1];
  if (step === -Infinity) return ids[0];
  const at = ids.indexOf(from);
  const next = at < 0 ? 0 : Math.min(ids.length - 1, Math.max(0, at + step));
  return ids[next];
}
