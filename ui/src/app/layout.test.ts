import { afterEach, describe, expect, it, vi } from "vitest";
import { createLayoutStore, LAYOUT_KEY } from "../stores/LayoutStore";
import { stubStorage } from "../testStorage";
import { clampBottom, createLayoutWiring, maxBottomHeight, splitColumns } from "./layout";

afterEach(() => vi.unstubAllGlobals());

// An element with a fixed box, and the children the height limit looks up.
function box(left: number, top: number, width: number, height: number, children: Record<string, unknown> = {}) {
  return {
    getBoundingClientRect: () => ({ left, top, width, height, right: left + width, bottom: top + height }),
    querySelector: (sel: string) => children[sel] ?? null,
  } as unknown as HTMLElement;
}

describe("bottom height limits", () => {
  it.each([
    // root, title strip, bar, max
    [780, 0, 50, 458],
    [520, 0, 50, 198],
    [400, 0, 50, 90],
    [780, 34, 50, 424],
  ])("root %s, strip %s, bar %s: at most %s", (root, strip, bar, max) => {
    expect(maxBottomHeight(root, strip, bar)).toBe(max);
  });
  it.each([
    [50, 458, 90],
    [240.4, 458, 240],
    [240.5, 458, 241],
    [1e9, 458, 458],
    [Infinity, 458, 458],
    [-5, 458, 90],
  ])("%s within 90..%s is %s", (v, max, out) => {
    expect(clampBottom(v, max)).toBe(out);
  });
});

describe("splitter wiring", () => {
  function setup(stored?: string) {
    const data = stubStorage(stored === undefined ? {} : { [LAYOUT_KEY]: stored });
    vi.stubGlobal("window", { innerHeight: 780 });
    const layout = createLayoutStore();
    const bar = box(8, 8, 1264, 50);
    const root = box(0, 0, 1280, 780, { ".connect-bar": bar });
    const panes = box(8, 66, 1264, 400);
    const bottom = box(8, 474, 1008, 240);
    const wiring = createLayoutWiring(layout, { root: () => root, panes: () => panes, bottom: () => bottom });
    return { data, layout, wiring };
  }

  it("applyLayout clamps a stored layout to the window without storing", () => {
    const { data, layout, wiring } = setup('{"panes":0.01,"bottom":100000,"queue":0.99}');
    wiring.applyLayout();
    expect(layout.get().panes).toBeCloseTo(340 / 1256, 10);
    expect(layout.get().queue).toBeCloseTo(1 - 180 / 1000, 10);
    expect(layout.get().bottom).toBe(780 - 50 - 32 - 240);
    expect(data.get(LAYOUT_KEY)).toBe('{"panes":0.01,"bottom":100000,"queue":0.99}');
  });

  it("a drag applies each position and stores once at the end", () => {
    const { data, layout, wiring } = setup();
    wiring.panesSplitter.onDrag(8 + 4 + 314);
    expect(layout.get().panes).toBeCloseTo(340 / 1256, 10);
    wiring.panesSplitter.onDrag(8 + 4 + 628);
    expect(layout.get().panes).toBeCloseTo(0.5, 10);
    expect(data.has(LAYOUT_KEY)).toBe(false);
    wiring.panesSplitter.onEnd();
    expect(JSON.parse(data.get(LAYOUT_KEY)!).panes).toBeCloseTo(0.5, 10);
  });

  it("the row splitter's position sets the bottom height from the root's bottom edge", () => {
    const { layout, wiring } = setup();
    wiring.rowSplitter.onDrag(780 - 8 - 4 - 300);
    expect(layout.get().bottom).toBe(300);
    wiring.rowSplitter.onDrag(10);
    expect(layout.get().bottom).toBe(458);
    wiring.rowSplitter.onDrag(779);
    expect(layout.get().bottom).toBe(90);
  });

  it("keys step and store at once; resets store the default", () => {
    const { data, layout, wiring } = setup();
    wiring.panesSplitter.onStep(1, false);
    expect(JSON.parse(data.get(LAYOUT_KEY)!).panes).toBeCloseTo(0.52, 10);
    wiring.panesSplitter.onStep(1, true);
    expect(layout.get().panes).toBeCloseTo(0.62, 10);
    wiring.rowSplitter.onStep(1, false);
    expect(JSON.parse(data.get(LAYOUT_KEY)!).bottom).toBe(224);
    wiring.rowSplitter.onStep(-1, true);
    expect(layout.get().bottom).toBe(288);
    wiring.queueSplitter.onStep(-1, true);
    expect(layout.get().queue).toBeCloseTo(0.5, 10);
    wiring.queueSplitter.onStep(-1, true);
    wiring.queueSplitter.onStep(-1, true);
    wiring.queueSplitter.onStep(-1, true);
    expect(layout.get().queue).toBeCloseTo(0.26, 10);
    wiring.panesSplitter.onReset();
    wiring.rowSplitter.onReset();
    wiring.queueSplitter.onReset();
    expect(JSON.parse(data.get(LAYOUT_KEY)!)).toEqual({ panes: 0.5, bottom: 240, queue: 0.6 });
  });

  it("reports values from 0 to 100", () => {
    const { layout, wiring } = setup();
    expect(wiring.panesSplitter.value).toBe(50);
    expect(wiring.rowSplitter.value).toBeCloseTo((240 / 780) * 100, 10);
    expect(wiring.queueSplitter.value).toBe(60);
    layout.set({ bottom: 5000 });
    expect(wiring.rowSplitter.value).toBe(100);
  });

  it("builds the grid columns from a share", () => {
    expect(splitColumns(0.25)).toBe("minmax(0, 0.25fr) 8px minmax(0, 0.75fr)");
  });
});
