import { describe, expect, it } from "vitest";
import { menuPlacement, stepOption } from "./menuPlacement";

const box = (left: number, top: number, width = 30, height = 28) => ({ left, top, right: left + width, bottom: top + height });
const menu = { width: 210, height: 340 };
const view = { width: 1280, height: 780 };

describe("menuPlacement", () => {
  it.each([
    ["at the right end of the bar: below, right-aligned", box(1230, 10), { left: 1050, top: 44 }],
    ["wrapped to the start of a second row: moved inside the window", box(10, 50), { left: 8, top: 84 }],
    ["near the bottom: above the button", box(600, 700), { left: 420, top: 354 }],
  ])("%s", (_what, button, want) => {
    expect(menuPlacement(button, menu, view)).toEqual(want);
  });

  it("stays inside a window smaller than the menu's height", () => {
    const at = menuPlacement(box(100, 100), menu, { width: 400, height: 300 });
    expect(at.left).toBeGreaterThanOrEqual(8);
    expect(at.left + menu.width).toBeLessThanOrEqual(400 - 8);
    expect(at.top).toBe(8);
  });
});

describe("stepOption", () => {
  const ids = ["rooftop", "system", "light", "dark"];
  it.each([
    ["rooftop", 1, "system"],
    ["system", -1, "rooftop"],
    ["rooftop", -1, "rooftop"],
    ["dark", 1, "dark"],
    ["light", Infinity, "dark"],
    ["light", -Infinity, "rooftop"],
    ["gone", 1, "rooftop"],
  ])("from %s by %s reaches %s", (from, step, want) => {
    expect(stepOption(ids, from, step)).toBe(want);
  });
});
