// Items gathered and handed over together before a frame: a burst of native events costs
// the page one update, not one update each.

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

// Like nextFrame, but no sooner than `interval` ms after the run before: while items keep
// coming, the page changes a few times a second instead of every frame (each change is
// a repaint), and the frames between cost what an idle page's do.
export function spacedFrames(interval: number, now: () => number = () => performance.now()): Schedule {
  let last = -Infinity;
  return (run) => {
    const go = () =>
      nextFrame(() => {
        last = now();
        run();
      });
    const wait = last + interval - now();
    if (wait > 0) setTimeout(go, wait);
    else go();
  };
}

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
