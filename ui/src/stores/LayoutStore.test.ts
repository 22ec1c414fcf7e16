import { afterEach, describe, expect, it, vi } from "vitest";
import { stubStorage } from "../testStorage";
import { LAYOUT_KEY, clampShare, createLayoutStore, readLayout } from "./LayoutStore";

afterEach(() => vi.unstubAllGlobals());

describe("clampShare", () => {
  it.each([
    // v, W, left, right, result
    [0.5, 1000, 340, 340, 0.5],
    [0.1, 1000, 340, 340, 0.34],
    [0.9, 1000, 340, 340, 0.66],
    [0.5, 680, 340, 340, 0.5],
    [0.9, 600, 340, 340, 0.5],
    [0.2, 0, 340, 340, 0.5],
    [0.2, -8, 340, 340, 0.5],
    [0.6, 1000, 260, 180, 0.6],
    [0.9, 1000, 260, 180, 0.82],
    [0.1, 1000, 260, 180, 0.26],
    [0.1, 441, 260, 180, 260 / 441],
  ])("clampShare(%s, %s, %s, %s) = %s", (v, W, left, right, result) => {
    expect(clampShare(v, W, left, right)).toBeCloseTo(result, 10);
  });
});

describe("reading the stored layout", () => {
  const defaults = { panes: 0.5, bottom: 240, queue: 0.6 };
  it.each([
    ["nothing stored", null, defaults],
    ["text that is not JSON", "{panes:", defaults],
    ["an array", "[0.3, 200, 0.4]", defaults],
    ["a number", "0.3", defaults],
    ["the null value", "null", defaults],
    ["panes 1, bottom 50, queue 0.3", '{"panes":1,"bottom":50,"queue":0.3}', { panes: 0.5, bottom: 240, queue: 0.3 }],
    ["good values", '{"panes":0.25,"bottom":300.6,"queue":0.7}', { panes: 0.25, bottom: 301, queue: 0.7 }],
    ["huge and negative", '{"panes":-1,"bottom":1e9,"queue":1e9}', { panes: 0.5, bottom: 1e9, queue: 0.6 }],
    ["a height of exactly 90", '{"bottom":90}', { panes: 0.5, bottom: 90, queue: 0.6 }],
    ["shares of 0", '{"panes":0,"queue":0}', defaults],
    ["texts", '{"panes":"0.3","bottom":"300","queue":true}', defaults],
    ["an overflowing height", '{"bottom":1e999}', { ...defaults, bottom: Infinity }],
  ])("%s", (_, text, layout) => {
    expect(readLayout(text === null ? null : safeParse(text))).toEqual(layout);
  });

  it("falls back to the defaults when storage refuses to be read", () => {
    stubStorage({}, true);
    expect(createLayoutStore().get()).toEqual(defaults);
  });
});

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

describe("LayoutStore", () => {
  it("reads once, merges changes and stores only when asked", () => {
    const data = stubStorage({ [LAYOUT_KEY]: '{"panes":0.3,"bottom":200,"queue":0.5}' });
    const store = createLayoutStore();
    expect(store.layout()).toEqual({ panes: 0.3, bottom: 200, queue: 0.5 });
    store.set({ panes: 0.4 });
    expect(store.get()).toEqual({ panes: 0.4, bottom: 200, queue: 0.5 });
    expect(data.get(LAYOUT_KEY)).toBe('{"panes":0.3,"bottom":200,"queue":0.5}');
    store.set({ bottom: 260 }, true);
    expect(JSON.parse(data.get(LAYOUT_KEY)!)).toEqual({ panes: 0.4, bottom: 260, queue: 0.5 });
    store.reset("panes");
    expect(JSON.parse(data.get(LAYOUT_KEY)!)).toEqual({ panes: 0.5, bottom: 260, queue: 0.5 });
    store.set({ queue: 0.7 });
    store.save();
    expect(JSON.parse(data.get(LAYOUT_KEY)!).queue).toBe(0.7);
  });

  it("keeps working when storage refuses writes", () => {
    stubStorage({}, true);
    const store = createLayoutStore();
    store.set({ panes: 0.3 }, true);
    store.reset("bottom");
    expect(store.get()).toEqual({ panes: 0.3, bottom: 240, queue: 0.6 });
  });

  it("hands out a copy, so a caller cannot change the record behind the view", () => {
    stubStorage();
    const store = createLayoutStore();
    const copy = store.get();
    copy.panes = 0.9;
    expect(store.get().panes).toBe(0.5);
  });
});
