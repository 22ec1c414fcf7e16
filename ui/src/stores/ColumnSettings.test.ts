import { afterEach, describe, expect, it, vi } from "vitest";
import { stubStorage } from "../testStorage";
import { COLUMN_KEYS, columnTable, createColumnSettings, readColumnRecord } from "./ColumnSettings";

afterEach(() => vi.unstubAllGlobals());

const KEY = COLUMN_KEYS.local;
const defaults = { widths: {}, hidden: ["type"] };

describe("loading column settings", () => {
  it.each([
    ["nothing stored", null, defaults],
    ["not JSON", "{widths:", defaults],
    ["an array", '[{"widths":{}}]', defaults],
    ["a text", '"size"', defaults],
    ["widths clamped and rounded", '{"widths":{"size":20,"type":1000,"modified":123.6},"hidden":[]}', {
      widths: { size: 50, type: 600, modified: 124 },
      hidden: [],
    }],
    ["widths of unknown columns, the name and no numbers", '{"widths":{"owner":80,"size":"90","modified":null},"hidden":["type"]}', {
      widths: {},
      hidden: ["type"],
    }],
    ["hidden with name and an unknown id", '{"widths":{},"hidden":["name","type","owner"]}', defaults],
    ["hidden not a list", '{"widths":{"size":120},"hidden":"type"}', { widths: { size: 120 }, hidden: ["type"] }],
    ["widths not an object", '{"widths":[1,2],"hidden":[]}', { widths: {}, hidden: [] }],
    ["huge numbers", '{"widths":{"size":1e999,"modified":-1e999}}', { widths: { size: 600, modified: 50 }, hidden: ["type"] }],
  ])("%s", (_, text, record) => {
    stubStorage(text === null ? {} : { [KEY]: text });
    expect(createColumnSettings(KEY).record()).toEqual(record);
  });

  it("a width of NaN is no width", () => {
    expect(readColumnRecord({ widths: { size: Number.NaN } })).toEqual(defaults);
  });

  it("storage that cannot be read gives the defaults, and settings still apply", () => {
    stubStorage({}, true);
    const columns = createColumnSettings(KEY);
    expect(columns.record()).toEqual(defaults);
    columns.toggle("type");
    expect(columns.isVisible("type")).toBe(true);
  });
});

describe("ColumnSettings", () => {
  it("default columns give the template and the least row width", () => {
    stubStorage();
    const columns = createColumnSettings(KEY);
    expect(columns.visible().map((c) => c.id)).toEqual(["name", "size", "modified"]);
    expect(columns.template()).toBe("minmax(120px, 1fr) 90px 150px");
    expect(columns.minRowWidth()).toBe(418);
    expect(columns.width("type")).toBe(110);
  });

  it("a resize shows at once and saves only on commit", () => {
    const data = stubStorage();
    const columns = createColumnSettings(KEY);
    columns.setWidth("size", 130.4);
    expect(columns.width("size")).toBe(130);
    expect(columns.template()).toBe("minmax(120px, 1fr) 130px 150px");
    expect(data.has(KEY)).toBe(false);
    columns.setWidth("modified", 10);
    columns.commit();
    expect(data.get(KEY)).toBe('{"widths":{"size":130,"modified":50},"hidden":["type"]}');
    // Widths keep the order they were first set in.
    columns.setWidth("size", 700);
    columns.commit();
    expect(data.get(KEY)).toBe('{"widths":{"size":600,"modified":50},"hidden":["type"]}');
    columns.resetWidth("size");
    expect(data.get(KEY)).toBe('{"widths":{"modified":50},"hidden":["type"]}');
  });

  it("toggling saves, appends hidden ids at the end and never hides the name", () => {
    const data = stubStorage();
    const columns = createColumnSettings(KEY);
    columns.toggle("type");
    expect(data.get(KEY)).toBe('{"widths":{},"hidden":[]}');
    columns.toggle("modified");
    columns.toggle("size");
    columns.toggle("name");
    expect(data.get(KEY)).toBe('{"widths":{},"hidden":["modified","size"]}');
    expect(columns.visible().map((c) => c.id)).toEqual(["name", "type"]);
    expect(columns.template()).toBe("minmax(120px, 1fr) 110px");
    expect(columns.minRowWidth()).toBe(120 + 110 + 10 + 38);
    columns.reset();
    expect(data.get(KEY)).toBe('{"widths":{},"hidden":["type"]}');
  });

  it("the two panes keep separate records", () => {
    const data = stubStorage();
    createColumnSettings(COLUMN_KEYS.local).toggle("type");
    expect(createColumnSettings(COLUMN_KEYS.remote).isVisible("type")).toBe(false);
    expect(data.has(COLUMN_KEYS.remote)).toBe(false);
  });

  it("cell texts follow the table", () => {
    const file = { name: "a.tar.gz", path: "/a.tar.gz", kind: "file" as const, size: 1536, modified: null };
    const dir = { ...file, name: "d", kind: "dir" as const, size: 4096 };
    const text = (id: string, e: typeof file | typeof dir) => columnTable.find((c) => c.id === id)!.text(e);
    expect(text("size", file)).toBe("1.5 KB");
    expect(text("size", dir)).toBe("");
    expect(text("type", file)).toBe("GZ file");
    expect(text("modified", file)).toBe("");
  });
});
