import { afterEach, describe, expect, it, vi } from "vitest";
import { stubStorage } from "./testStorage";
import { THEME_KEY, applyTheme, storedTheme, themes } from "./themes";

afterEach(() => vi.unstubAllGlobals());

function stubPage() {
  const attrs = new Map<string, string>();
  const root = {
    setAttribute: (k: string, v: string) => attrs.set(k, v),
    removeAttribute: (k: string) => attrs.delete(k),
  };
  const calls: unknown[] = [];
  vi.stubGlobal("document", { documentElement: root });
  vi.stubGlobal("window", {
    __TARROW_SHELL__: {
      invoke: (cmd: string, args: unknown) => {
        calls.push([cmd, args]);
        return Promise.reject("window gone");
      },
    },
  });
  return { attrs, calls };
}

describe("theme table", () => {
  it("holds the nine themes in order, rooftop first", () => {
    expect(themes.map((t) => t.id)).toEqual([
      "rooftop",
      "system",
      "light",
      "dark",
      "midnight",
      "forest",
      "dusk",
      "paper",
      "contrast",
    ]);
  });
});

describe("storedTheme", () => {
  it.each([
    [undefined, "rooftop"],
    ["paper", "paper"],
    ["system", "system"],
    ["Paper", "rooftop"],
    ["<script>", "rooftop"],
    ["", "rooftop"],
  ])("%j reads as %s", (stored, id) => {
    stubStorage(stored === undefined ? {} : { [THEME_KEY]: stored });
    expect(storedTheme()).toBe(id);
  });
  it("unreadable storage reads as rooftop", () => {
    stubStorage({}, true);
    expect(storedTheme()).toBe("rooftop");
  });
});

describe("applyTheme", () => {
  it("sets the attribute, stores the id and asks the window for the scheme", async () => {
    const data = stubStorage();
    const { attrs, calls } = stubPage();
    applyTheme("paper");
    expect(attrs.get("data-theme")).toBe("paper");
    expect(data.get(THEME_KEY)).toBe("paper");
    expect(calls).toEqual([["window:set_theme", { theme: "light" }]]);
    applyTheme("system");
    expect(attrs.has("data-theme")).toBe(false);
    expect(calls.at(-1)).toEqual(["window:set_theme", { theme: null }]);
    // The window's refusal is not the page's business.
    await new Promise((r) => setTimeout(r, 0));
  });

  it("an unknown id applies and stores rooftop; a preview stores nothing", () => {
    const data = stubStorage();
    const { attrs } = stubPage();
    applyTheme("purple");
    expect(attrs.get("data-theme")).toBe("rooftop");
    expect(data.get(THEME_KEY)).toBe("rooftop");
    applyTheme("dusk", false);
    expect(attrs.get("data-theme")).toBe("dusk");
    expect(data.get(THEME_KEY)).toBe("rooftop");
  });

  it("storage that refuses writes changes nothing else", () => {
    stubStorage({}, true);
    const { attrs } = stubPage();
    applyTheme("forest");
    expect(attrs.get("data-theme")).toBe("forest");
  });
});
