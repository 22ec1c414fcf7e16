// Items gathered between two frames and handed over together: a burst of native events
// costs the page one update before the next frame is drawn, not one update each.

export type Schedule = (run: () => void) => void;

// A hidden window draws no frames; the queue still empties this often then.
export const FRAME_FALLBACK_MS = 100;

// Runs `run` once: before the next frame, or after FRAME_FALLBACK_MS if no frame comes.
export const nextFrame: Schedule = (run) => {
  let ran = false;
  let frame = 0;
  const once = () => {
    if (ran) return;
    ran = true;
    if (frame) cancelAnimationFrame(frame);
    clearTimeout(timer);
    run();
  };
  const timer = setTimeout(once, FRAME_FALLBACK_MS);
  if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(once);
};

// Returns the function that adds an item; `take` gets every item added since it last ran,
// in the order they came, once per `schedule`.
export function createFrameQueue<T>(take: (items: T[]) => void, schedule: Schedule = nextFrame): (item: T) => void {
  let items: T[] = [];
  let due = false;
  const flush = () => {
    due = false;
    const taken = items;
    items = [];
    take(taken);
  };
  return (item) => {
    items.push(item);
    if (due) return;
    due = true;
    schedule(flush);
  };
}
