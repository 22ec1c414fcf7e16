import { describe, expect, it } from "vitest";
import { clampedScroll, rowWindow, scrollToShow } from "./rowWindow";

const base = { scrolled: 0, viewHeight: 240, rowHeight: 24, count: 100_000, overscan: 10 };

describe("rowWindow", () => {
  it.each([
    ["at the top: the rows in view and the overscan below", {}, { first: 0, last: 20 }],
    ["the header still in view", { scrolled: -30 }, { first: 0, last: 19 }],
    ["scrolled to a row boundary", { scrolled: 24 * 500 }, { first: 490, last: 520 }],
    ["scrolled into the middle of a row", { scrolled: 24 * 500 + 7 }, { first: 490, last: 521 }],
    ["at the end", { scrolled: 24 * 99_990 }, { first: 99_980, last: 100_000 }],
    ["past the end (content just shrank)", { scrolled: 24 * 200_000 }, { first: 100_000, last: 100_000 }],
    ["no overscan", { scrolled: 24 * 500, overscan: 0 }, { first: 500, last: 510 }],
    ["an empty list", { count: 0 }, { first: 0, last: 0 }],
    ["a list shorter than the view", { count: 3 }, { first: 0, last: 3 }],
    ["a list as long as the view", { count: 10, overscan: 0 }, { first: 0, last: 10 }],
    ["a view of no height", { viewHeight: 0, scrolled: 24 * 50 }, { first: 40, last: 60 }],
    ["a row height of zero (not laid out yet)", { rowHeight: 0 }, { first: 0, last: 0 }],
    ["a scroll position that is not a number", { scrolled: Number.NaN }, { first: 0, last: 20 }],
  ])("%s", (_, change, want) => {
    expect(rowWindow({ ...base, ...change })).toEqual(want);
  });

  it("every row of the view is in the window at any position", () => {
    for (const scrolled of [0, 1, 23, 24, 25, 1000, 24 * 99_989 + 13]) {
      const { first, last } = rowWindow({ ...base, scrolled, overscan: 0 });
      expect(first * 24).toBeLessThanOrEqual(scrolled);
      expect(last * 24).toBeGreaterThanOrEqual(Math.min(scrolled + 240, 24 * 100_000));
    }
  });
});

describe("clampedScroll", () => {
  it.each([
    ["still fits", 500, 10_000, 400, 500],
    ["the content shrank below the position", 5_000, 1_000, 400, 600],
    ["the content is shorter than the view", 300, 200, 400, 0],
    ["at the top", 0, 10_000, 400, 0],
  ])("%s", (_, top, content, view, want) => {
    expect(clampedScroll(top, content, view)).toBe(want);
  });
});

describe("scrollToShow", () => {
  // A view 240 px high with a 30 px header over its top; rows of 24 px starting at 30.
  const row = (i: number) => 30 + i * 24;
  it.each([
    ["a row in view stays put", 100, row(8), 100],
    ["the row just below the view scrolls it by one row", 0, row(9), row(9) + 24 - 240],
    ["a row far below lands at the bottom edge", 0, row(500), row(500) + 24 - 240],
    ["a row under the header scrolls up just enough", row(10) - 20, row(10), row(10) - 30],
    ["the row above the view lands right below the header", row(50), row(49), row(49) - 30],
    ["the first row shows the top", row(3), row(0), 0],
  ])("%s", (_, scrollTop, top, want) => {
    expect(scrollToShow(scrollTop, 240, top, 24, 30)).toBe(want);
  });

  it("a view shorter than header and row shows the row's top", () => {
    expect(scrollToShow(0, 40, row(20), 24, 30)).toBe(row(20) - 30);
  });
});
