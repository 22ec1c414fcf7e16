import { afterEach, describe, expect, it, vi } from "vitest";
import css from "./styles.css?raw";
import { stubStorage } from "./testStorage";
import { SYSTEM_THEME, THEME_KEY, applyTheme, storedTheme, themes } from "./themes";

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
    expect(calls[calls.length - 1]).toEqual(["window:set_theme", { theme: null }]);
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

describe("theme colours", () => {
  // The stylesheet is the one home of every palette: each theme's block sets its tokens on
  // the root and on the theme's swatch alike, so the picker shows what the theme is.
  const blockOf = (id: string) => {
    const selector = `.swatch[data-swatch="${id}"]`;
    const at = css.indexOf(selector);
    if (at < 0) return null;
    const open = css.indexOf("{", at);
    const head = css.slice(css.lastIndexOf("}", at) + 1, open);
    return { head, body: css.slice(open + 1, css.indexOf("}", open)) };
  };

  it.each(themes.filter((t) => t.id !== SYSTEM_THEME).map((t) => t.id))("%s's swatch and root share one block", (id) => {
    const block = blockOf(id);
    expect(block).not.toBeNull();
    expect(block!.head).toContain(id === "light" ? ":root," : `:root[data-theme="${id}"]`);
    for (const token of ["--bg:", "--panel:", "--panel-2:", "--border:", "--accent:"]) expect(block!.body).toContain(token);
  });

  it("keeps no colour in the theme list", () => {
    expect(JSON.stringify(themes)).not.toMatch(/#[0-9a-f]{3,8}|var\(/i);
  });
});
