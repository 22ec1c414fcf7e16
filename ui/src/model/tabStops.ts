// Where Tab goes in a box that holds the keyboard (an open question): round its own
// `count` stops, from the one at `at` (-1: the focus is outside the box), forward or,
// with Shift, back. Null when the box has no stop: the focus stays where it is.
export function nextTabStop(count: number, at: number, backwards: boolean): number | null {
  if (count === 0) return null;
  if (at < 0) return backwards ? count - 1 : 0;
  return (at + (backwards ? count - 1 : 1)) % count;
}
