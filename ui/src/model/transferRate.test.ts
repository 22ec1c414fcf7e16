import { describe, expect, it } from "vitest";
import type { TransferEvent } from "../commands";
import { trackRate, type RateSample } from "./transferRate";

type State = TransferEvent["state"];

const ev = (id: number, state: State, transferred = 0): TransferEvent => ({ id, state, transferred, total: null, current: null, message: null });

describe("trackRate", () => {
  it("samples at most every quarter second and blends 0.7 old with 0.3 new", () => {
    const samples = new Map<number, RateSample>();
    // [ms since start, state, bytes, expected speed]
    const steps: [number, State, number, number | null][] = [
      [0, "active", 1000, null],
      [100, "active", 5000, null],
      [300, "active", 31000, 100000],
      [400, "active", 40000, 100000],
      [600, "active", 46000, 0.7 * 100000 + 0.3 * 50000],
      [900, "active", 40000, 0.7 * 85000],
      [1000, "done", 50000, null],
      [1100, "active", 50000, null],
    ];
    for (const [at, state, bytes, want] of steps) {
      const got = trackRate(samples, ev(9, state, bytes), at);
      if (want === null) expect(got, `at ${at}`).toBeNull();
      else expect(got, `at ${at}`).toBeCloseTo(want, 6);
    }
    expect(samples.get(9)).toEqual({ at: 1100, bytes: 50000, rate: null });
  });

  it.each(["queued", "done", "error", "cancelled"] as State[])("state %s forgets the sample", (state) => {
    const samples = new Map<number, RateSample>([[3, { at: 0, bytes: 0, rate: 5 }]]);
    expect(trackRate(samples, ev(3, state), 1000)).toBeNull();
    expect(samples.has(3)).toBe(false);
  });

  it("keeps samples of different transfers apart", () => {
    const samples = new Map<number, RateSample>();
    trackRate(samples, ev(1, "active", 0), 0);
    trackRate(samples, ev(2, "active", 0), 0);
    expect(trackRate(samples, ev(1, "active", 500), 500)).toBeCloseTo(1000, 6);
    expect(trackRate(samples, ev(2, "active", 2000), 500)).toBeCloseTo(4000, 6);
  });
});
