import { afterEach, describe, expect, it, vi } from "vitest";
import { createFrameQueue, FRAME_FALLBACK_MS, nextFrame, spacedFrames } from "./frameQueue";

describe("createFrameQueue", () => {
  it("hands over everything added before the scheduled run, in order, and schedules again after it", () => {
    const runs: (() => void)[] = [];
    const taken: number[][] = [];
    const add = createFrameQueue<number>((items) => taken.push(items), (run) => runs.push(run));
    add(1);
    add(2);
    add(3);
    expect(runs.length).toBe(1);
    expect(taken).toEqual([]);
    runs[0]();
    expect(taken).toEqual([[1, 2, 3]]);
    add(4);
    expect(runs.length).toBe(2);
    runs[1]();
    expect(taken).toEqual([[1, 2, 3], [4]]);
  });

  it("an item added while the batch is taken goes into the next one", () => {
    const runs: (() => void)[] = [];
    const taken: number[][] = [];
    const add = createFrameQueue<number>(
      (items) => {
        taken.push(items);
        if (items[0] === 1) add(2);
      },
      (run) => runs.push(run),
    );
    add(1);
    runs[0]();
    expect(runs.length).toBe(2);
    runs[1]();
    expect(taken).toEqual([[1], [2]]);
  });
});

describe("nextFrame", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("runs once, on the frame or, when no frame comes, after the fallback", () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    const run = vi.fn();
    nextFrame(run);
    frames[0](0);
    vi.advanceTimersByTime(FRAME_FALLBACK_MS);
    expect(run).toHaveBeenCalledTimes(1);

    const late = vi.fn();
    nextFrame(late);
    vi.advanceTimersByTime(FRAME_FALLBACK_MS - 1);
    expect(late).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    frames[1](0);
    expect(late).toHaveBeenCalledTimes(1);
  });
});

describe("spacedFrames", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("runs on the next frame after a quiet spell, else no sooner than the interval after the run before", () => {
    vi.useFakeTimers();
    let clock = 1000;
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    const schedule = spacedFrames(100, () => clock);
    const ran: number[] = [];
    schedule(() => ran.push(clock));
    expect(frames.length).toBe(1);
    frames[0](0);
    expect(ran).toEqual([1000]);

    clock = 1030;
    schedule(() => ran.push(clock));
    expect(frames.length).toBe(1);
    clock = 1099;
    vi.advanceTimersByTime(69);
    expect(frames.length).toBe(1);
    clock = 1100;
    vi.advanceTimersByTime(1);
    expect(frames.length).toBe(2);
    frames[1](0);
    expect(ran).toEqual([1000, 1100]);
  });
});
