import { describe, expect, it } from "vitest";
import { flightPoint } from "./flight";

describe("flightPoint", () => {
  it.each([
    [0, 4, 23],
    [0.25, 27, 13.25],
    [0.5, 50, 10],
    [1, 96, 23],
  ])("t = %s gives (%s, %s)", (t, x, y) => {
    const p = flightPoint(t);
    expect(p.x).toBeCloseTo(x, 10);
    expect(p.y).toBeCloseTo(y, 10);
  });
});
