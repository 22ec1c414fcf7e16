import { describe, expect, it } from "vitest";
import { readDraggedEntries } from "./dragEntries";

describe("readDraggedEntries", () => {
  const cases: [string, unknown][] = [
    ['{"from":"local","paths":["/a","/b"]}', { from: "local", paths: ["/a", "/b"] }],
    ['{"from":"remote","paths":[]}', { from: "remote", paths: [] }],
    ["", null],
    ["not json", null],
    ["null", null],
    ['"text"', null],
    ['{"from":"elsewhere","paths":["/a"]}', null],
    ['{"from":"local","paths":"/a"}', null],
    ['{"from":"local","paths":["/a",1]}', null],
    ['{"paths":["/a"]}', null],
  ];
  for (const [text, expected] of cases) it(JSON.stringify(text), () => expect(readDraggedEntries(text)).toEqual(expected));
});
