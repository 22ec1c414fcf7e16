import { describe, expect, it } from "vitest";
import { nextTabStop } from "./tabStops";

describe("nextTabStop", () => {
  it.each<[string, number, number, boolean, number | null]>([
    ["Tab moves to the next stop", 3, 0, false, 1],
    ["Tab on the last stop goes round to the first", 3, 2, false, 0],
    ["Shift+Tab moves to the one before", 3, 2, true, 1],
    ["Shift+Tab on the first goes round to the last", 3, 0, true, 2],
    ["a single stop keeps the focus, either way", 1, 0, false, 0],
    ["focus outside the box comes in at the first", 2, -1, false, 0],
    ["or with Shift at the last", 2, -1, true, 1],
    ["a box without stops moves nothing", 0, -1, false, null],
  ])("%s", (_what, count, at, backwards, next) => {
    expect(nextTabStop(count, at, backwards)).toBe(next);
  });
});
