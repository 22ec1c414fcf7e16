import { describe, expect, it } from "vitest";
import type { ListEntry, Listing } from "../commands";
import { arrowTarget, createPaneStore, nextSelection, type SelectMode } from "./PaneStore";

const entry = (name: string): ListEntry => ({ name, path: `/d/${name}`, kind: "file", size: 1, modified: null });
const names = ["a", "b", "c", "d", "e", "f", "g"];
const listing: Listing = { path: "/d", parent: "/", entries: names.map(entry) };
const p = (name: string) => `/d/${name}`;

// A loader whose answers the test releases one by one, in any order.
function manualLoader() {
  const pending = new Map<string, { resolve: (l: Listing) => void; reject: (e: unknown) => void }>();
  const loader = (path: string) =>
    new Promise<Listing>((resolve, reject) => {
      pending.set(path, { resolve, reject });
    });
  return { loader, pending };
}

async function loaded(entries = listing) {
  const store = createPaneStore(async () => entries);
  await store.load(entries.path);
  return store;
}

describe("select", () => {
  // Each step: [name, mode] then the expected selection and anchor after it.
  const cases: { label: string; steps: [string, SelectMode][]; selected: string[]; anchor: string }[] = [
    { label: "single", steps: [["c", "single"]], selected: ["c"], anchor: "c" },
    { label: "range without anchor is single", steps: [["c", "range"]], selected: ["c"], anchor: "c" },
    { label: "click A, shift-click C", steps: [["a", "single"], ["c", "range"]], selected: ["a", "b", "c"], anchor: "a" },
    {
      label: "then shift-click B shrinks to A..B",
      steps: [["a", "single"], ["c", "range"], ["b", "range"]],
      selected: ["a", "b"],
      anchor: "a",
    },
    { label: "range upwards is in listing order", steps: [["e", "single"], ["b", "range"]], selected: ["b", "c", "d", "e"], anchor: "e" },
    { label: "toggle appends at the end", steps: [["e", "single"], ["b", "toggle"]], selected: ["e", "b"], anchor: "b" },
    {
      label: "toggle on a selected entry removes it and anchors there; shift then spans from it",
      steps: [["a", "single"], ["c", "toggle"], ["c", "toggle"], ["e", "range"]],
      selected: ["c", "d", "e"],
      anchor: "c",
    },
  ];
  for (const c of cases) {
    it(c.label, async () => {
      const store = await loaded();
      for (const [name, mode] of c.steps) store.select(p(name), mode);
      expect(store.state.selected).toEqual(c.selected.map(p));
      expect(store.state.anchor).toBe(p(c.anchor));
    });
  }

  it("selectedEntries keeps listing order whatever the selection order", async () => {
    const store = await loaded();
    store.select(p("f"), "single");
    store.select(p("b"), "toggle");
    store.select(p("d"), "toggle");
    expect(store.selectedEntries().map((e) => e.name)).toEqual(["b", "d", "f"]);
  });

  it("an anchor that is not listed makes a range click a single one", () => {
    expect(nextSelection(listing.entries, [], "/gone", p("b"), "range")).toEqual({ selected: [p("b")], anchor: p("b") });
  });
});

describe("arrow keys", () => {
  // From a starting selection (made by clicks), the keys pressed, and what is selected after.
  const cases: {
    label: string;
    start: [string, SelectMode][];
    keys: [1 | -1, boolean][];
    selected: string[];
  }[] = [
    { label: "down in a fresh listing selects the first", start: [], keys: [[1, false]], selected: ["a"] },
    { label: "up in a fresh listing selects the first", start: [], keys: [[-1, false]], selected: ["a"] },
    { label: "down moves next to the anchor", start: [["c", "single"]], keys: [[1, false]], selected: ["d"] },
    { label: "down on the last stays", start: [["g", "single"]], keys: [[1, false]], selected: ["g"] },
    { label: "up on the first stays", start: [["a", "single"]], keys: [[-1, false]], selected: ["a"] },
    {
      label: "shift-down three times from the third",
      start: [["c", "single"]],
      keys: [
        [1, true],
        [1, true],
        [1, true],
      ],
      selected: ["c", "d", "e", "f"],
    },
    {
      label: "then shift-up shrinks at the moving end",
      start: [["c", "single"]],
      keys: [
        [1, true],
        [1, true],
        [1, true],
        [-1, true],
      ],
      selected: ["c", "d", "e"],
    },
    {
      label: "shift-up from a range whose anchor is last grows upwards",
      start: [["e", "single"], ["c", "range"]],
      keys: [[-1, true]],
      selected: ["b", "c", "d", "e"],
    },
    {
      label: "without shift the selection jumps next to the anchor",
      start: [["c", "single"], ["f", "range"]],
      keys: [[1, false]],
      selected: ["d"],
    },
  ];
  for (const c of cases) {
    it(c.label, async () => {
      const store = await loaded();
      for (const [name, mode] of c.start) store.select(p(name), mode);
      for (const [dir, shift] of c.keys) {
        const to = arrowTarget(store.state.entries, store.state.selected, store.state.anchor, dir, shift);
        if (to) store.select(to.path, to.mode);
      }
      expect(store.state.selected).toEqual(c.selected.map(p));
    });
  }

  it("arrows in an empty listing do nothing", () => {
    expect(arrowTarget([], [], null, 1, false)).toBeNull();
    expect(arrowTarget([], [], "/x", -1, true)).toBeNull();
  });
});

describe("load", () => {
  it("answers in the opposite order: the second folder wins and loading lasts until it answers", async () => {
    const { loader, pending } = manualLoader();
    const store = createPaneStore(loader);
    const first = store.load("/one");
    const second = store.load("/two");
    pending.get("/two")!.resolve({ path: "/two", parent: "/", entries: [entry("x")] });
    expect(await second).toBeNull();
    expect(store.state.path).toBe("/two");
    expect(store.state.loading).toBe(false);
    pending.get("/one")!.resolve({ path: "/one", parent: "/", entries: [entry("y"), entry("z")] });
    expect(await first).toBeNull();
    expect(store.state.path).toBe("/two");
    expect(store.state.entries.map((e) => e.name)).toEqual(["x"]);
  });

  it("loading stays set while the latest request is out, even after an older one answers", async () => {
    const { loader, pending } = manualLoader();
    const store = createPaneStore(loader);
    const first = store.load("/one");
    store.load("/two");
    pending.get("/one")!.resolve({ path: "/one", parent: "/", entries: [] });
    await first;
    expect(store.state.loading).toBe(true);
    expect(store.state.path).toBe("");
  });

  it("a superseded failure changes nothing but still gives its text", async () => {
    const { loader, pending } = manualLoader();
    const store = createPaneStore(loader);
    const first = store.load("/one");
    const second = store.load("/two");
    pending.get("/one")!.reject("No such file or directory (os error 2)");
    expect(await first).toBe("No such file or directory (os error 2)");
    expect(store.state.error).toBeNull();
    pending.get("/two")!.resolve(listing);
    await second;
    expect(store.state.error).toBeNull();
    expect(store.state.path).toBe("/d");
  });

  it("a failed load keeps the listing, path and selection under the error; the next load clears it", async () => {
    let fail = false;
    const store = createPaneStore(async (path) => {
      if (fail) throw new Error(`cannot list ${path}`);
      return listing;
    });
    await store.load("/d");
    store.select(p("b"), "single");
    fail = true;
    expect(await store.load("/nope")).toBe("cannot list /nope");
    expect(store.state).toMatchObject({ path: "/d", error: "cannot list /nope", loading: false, selected: [p("b")], anchor: p("b") });
    expect(store.state.entries).toHaveLength(names.length);
    fail = false;
    const again = store.refresh();
    expect(store.state.error).toBeNull();
    await again;
    expect(store.state.selected).toEqual([]);
    expect(store.state.anchor).toBeNull();
  });

  it("clear empties the listing but leaves the anchor and a request under way", async () => {
    const { loader, pending } = manualLoader();
    const store = createPaneStore(loader);
    const first = store.load("/d");
    pending.get("/d")!.resolve(listing);
    await first;
    store.select(p("c"), "single");
    const late = store.load("/late");
    store.clear();
    expect(store.state).toMatchObject({ path: "", parent: null, entries: [], selected: [], anchor: p("c"), loading: true });
    pending.get("/late")!.resolve({ path: "/late", parent: "/", entries: [entry("q")] });
    await late;
    expect(store.state.path).toBe("/late");
  });

  it("membership flags follow select and are forgotten with the listing", async () => {
    const store = await loaded();
    expect(store.isSelected(p("a"))).toBe(false);
    store.select(p("a"), "single");
    expect(store.isSelected(p("a"))).toBe(true);
    store.select(p("b"), "range");
    expect([p("a"), p("b"), p("c")].map((x) => store.isSelected(x))).toEqual([true, true, false]);
    await store.refresh();
    expect(store.isSelected(p("a"))).toBe(false);
  });
});

describe("refreshes and superseded loads", () => {
  // A loader that keeps each call's folder and signal, answers when the test says, and
  // rejects with the signal's reason once aborted, as the shell's call does.
  function recordingLoader() {
    const calls: { path: string; signal: AbortSignal; resolve: (l: Listing) => void; reject: (e: unknown) => void }[] = [];
    const loader = (path: string, signal: AbortSignal) =>
      new Promise<Listing>((resolve, reject) => {
        signal.addEventListener("abort", () => reject(signal.reason), { once: true });
        calls.push({ path, signal, resolve, reject });
      });
    const answer = (i: number, entries = ["x"]) =>
      calls[i].resolve({ path: calls[i].path, parent: "/", entries: entries.map(entry) });
    return { loader, calls, answer };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("refreshes asked while a load runs become one listing after it, which answers them all", async () => {
    const { loader, calls, answer } = recordingLoader();
    const store = createPaneStore(loader);
    const first = store.load("/d");
    const asked = [store.refresh(), store.refresh(), store.refresh()];
    expect(calls.map((c) => c.path)).toEqual(["/d"]);
    answer(0);
    expect(await first).toBeNull();
    await settle();
    expect(calls.map((c) => c.path)).toEqual(["/d", "/d"]);
    expect(store.state.loading).toBe(true);
    answer(1, ["x", "y"]);
    expect(await Promise.all(asked)).toEqual([null, null, null]);
    expect(store.state.entries.map((e) => e.name)).toEqual(["x", "y"]);
    expect(store.state.loading).toBe(false);
    // Idle again: the next refresh lists at once.
    void store.refresh();
    expect(calls).toHaveLength(3);
  });

  it("the listing that follows is of the folder shown when the running one ends", async () => {
    const { loader, calls, answer } = recordingLoader();
    const store = createPaneStore(loader);
    void store.load("/d");
    answer(0);
    await settle();
    const moved = store.load("/other");
    const refreshed = store.refresh();
    answer(1);
    await moved;
    await settle();
    expect(calls.map((c) => c.path)).toEqual(["/d", "/other", "/other"]);
    calls[2].reject("Permission denied (os error 13)");
    expect(await refreshed).toBe("Permission denied (os error 13)");
    expect(store.state.error).toBe("Permission denied (os error 13)");
  });

  it("a newer load cancels the one it supersedes, which gives null, and answers a waiting refresh", async () => {
    const { loader, calls, answer } = recordingLoader();
    const store = createPaneStore(loader);
    const first = store.load("/one");
    const refreshed = store.refresh();
    const second = store.load("/two");
    expect(calls[0].signal.aborted).toBe(true);
    expect(calls[1].signal.aborted).toBe(false);
    expect(await first).toBeNull();
    expect(store.state.loading).toBe(true);
    answer(1);
    expect(await second).toBeNull();
    expect(await refreshed).toBeNull();
    await settle();
    // The load of /two stood in for the refresh: nothing is listed after it.
    expect(calls.map((c) => c.path)).toEqual(["/one", "/two"]);
    expect(store.state.path).toBe("/two");
  });
});
