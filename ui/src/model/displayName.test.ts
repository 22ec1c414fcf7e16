import { describe, expect, it } from "vitest";
import { isolated, shownMessage, shownName } from "./displayName";

describe("shownName", () => {
  it.each([
    ["plain", "report.txt", "report.txt"],
    ["letters of other scripts stay", "отчёт 報告 تقرير.txt", "отчёт 報告 تقرير.txt"],
    ["an emoji of one code point stays", "🐦.png", "🐦.png"],
    ["markup stays text", "<b>x</b> & <img src=x>", "<b>x</b> & <img src=x>"],
    ["a backslash stays", "a\\b.txt", "a\\b.txt"],
    ["right-to-left override", "invoice\u202Egpj.exe", "invoice\\u202Egpj.exe"],
    ["every bidi embedding and isolate", "\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069", "\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069"],
    ["direction marks", "a\u200Eb\u200Fc\u061Cd", "a\\u200Eb\\u200Fc\\u061Cd"],
    ["zero-width joiners and spaces", "a\u200Db\u200Dc\u200B\u200C.txt", "a\\u200Db\\u200Dc\\u200B\\u200C.txt"],
    ["word joiner and byte order mark", "\uFEFFa\u2060b", "\\uFEFFa\\u2060b"],
    ["soft hyphen", "in\u00ADvisible", "in\\u00ADvisible"],
    ["line break, carriage return, tab", "one\ntwo\rthree\tfour", "one\\ntwo\\rthree\\tfour"],
    ["other C0 and C1 controls", "\u0000\u0007\u001B[31m\u007F\u0085", "\\u0000\\u0007\\u001B[31m\\u007F\\u0085"],
    ["line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"],
    ["a tag character beyond the first plane", "flag\u{E0067}", "flag\\u{E0067}"],
  ])("%s", (_what, name, shown) => {
    expect(shownName(name)).toBe(shown);
  });

  it("shows a name on one line", () => {
    expect(shownName("x\n12:00:00 Landed at evil")).not.toMatch(/[\n\r\u2028\u2029]/);
  });
});

describe("shownMessage", () => {
  it.each([
    ["a reply's closing CR LF", "550 No such file\r\n", "550 No such file"],
    ["a closing line feed alone", "gone\n", "gone"],
    ["several closing breaks", "gone\r\n\r\n", "gone"],
    ["a break inside stays escaped", "421 Bye\r\n421 again\r\n", "421 Bye\\r\\n421 again"],
    ["a closing tab stays escaped", "x\t", "x\\t"],
    ["only breaks", "\r\n", ""],
    ["no break", "Not connected", "Not connected"],
  ])("%s", (_what, text, shown) => {
    expect(shownMessage(text)).toBe(shown);
  });
});

describe("isolated", () => {
  it("wraps the shown name in one first-strong isolate", () => {
    expect(isolated("invoice\u202Egpj.exe")).toBe("\u2068invoice\\u202Egpj.exe\u2069");
  });

  it("cannot be closed early by an isolate inside the name", () => {
    const text = isolated("a\u2069\u202Eb");
    expect([...text].filter((c) => c === "\u2069")).toHaveLength(1);
    expect(text.endsWith("\u2069")).toBe(true);
  });
});
