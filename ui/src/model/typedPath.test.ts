import { describe, expect, it } from "vitest";
import { resolveTypedPath, typedNameProblem } from "./typedPath";

describe("typedNameProblem", () => {
  it.each([
    ["b", null],
    ["..b", null],
    [" .. ", null],
    [".hidden", null],
    ["", "A name cannot be empty"],
    [".", "A name cannot be “.” or “..”"],
    ["..", "A name cannot be “.” or “..”"],
    ["../moved-out", "A name cannot contain “/”"],
    ["/etc/x", "A name cannot contain “/”"],
    ["proj/f1moved", "A name cannot contain “/”"],
    ["x/", "A name cannot contain “/”"],
    ["a\0b", "A name cannot contain a NUL character"],
  ])("%j gives %j", (name, problem) => {
    expect(typedNameProblem(name)).toBe(problem);
  });
});

describe("resolveTypedPath", () => {
  it.each([
    // typed, shown, home, listed
    ["..", "/home/u/proj", "/home/u", "/home/u"],
    ["../..", "/home/u/proj", "/home/u", "/home"],
    ["../../../..", "/home/u/proj", "/home/u", "/"],
    ["..", "/", "/home/u", "/"],
    ["sub/x", "/home/u/proj", "/home/u", "/home/u/proj/sub/x"],
    ["./sub/", "/home/u/proj/", "/home/u", "/home/u/proj/sub"],
    ["~", "/srv", "/home/u", "/home/u"],
    ["~/docs/../music", "/srv", "/home/u", "/home/u/music"],
    ["/etc//ssh/./", "/srv", "/home/u", "/etc/ssh"],
    ["/", "/srv", null, "/"],
    // A name that only begins with "~" is an ordinary relative name.
    ["~backup", "/srv", "/home/u", "/srv/~backup"],
    // Nothing to start from: the text goes as typed and the listing says what it found.
    ["~", "/srv", null, "~"],
    ["..", "", null, ".."],
  ])("%j in %j (home %j) lists %j", (typed, shown, home, listed) => {
    expect(resolveTypedPath(typed, shown, home)).toBe(listed);
  });
});
