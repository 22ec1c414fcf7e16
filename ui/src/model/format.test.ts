import { describe, expect, it } from "vitest";
import { formatDate, formatSize, typeLabel } from "./format";

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10240, "10 KB"],
    [1048575, "1024 KB"],
    [5 * 1024 ** 4, "5.0 TB"],
    [1024 ** 5, "1024 TB"],
    [512.5, "512.5 B"],
    [0.3, "0.3 B"],
    [1024 * 9.95, "10.0 KB"],
    [1024 * 1024 * 2.25, "2.3 MB"],
    [-1, ""],
    [Number.NaN, ""],
    [Number.POSITIVE_INFINITY, ""],
    ["12" as unknown as number, ""],
  ])("%s gives %j", (value, text) => {
    expect(formatSize(value)).toBe(text);
  });
});

describe("formatDate", () => {
  it("gives nothing for a missing time", () => {
    expect(formatDate(null)).toBe("");
    expect(formatDate(undefined)).toBe("");
  });
  it("shows the locale's year, short month, day, hour and minute", () => {
    const expected = new Intl.DateTimeFormat(undefined, {
      year: "numeric",
      month: "short",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
    }).format(new Date(1_700_000_000_000));
    expect(formatDate(1_700_000_000_000)).toBe(expected);
    expect(formatDate(0)).not.toBe("");
  });
  it("gives nothing for a time no date can hold, instead of throwing", () => {
    expect(formatDate(8.64e15 + 1)).toBe("");
  });
});

describe("typeLabel", () => {
  it.each([
    ["file", "photo.JPG", "JPG file"],
    ["file", "archive.tar.gz", "GZ file"],
    ["file", "README", "File"],
    ["file", ".profile", "File"],
    ["file", "notes.", "File"],
    ["dir", "photos.d", "Folder"],
    ["link", "latest.txt", "Link"],
    ["file", "a.b", "B file"],
  ] as const)("%s %s gives %s", (kind, name, label) => {
    expect(typeLabel({ kind, name })).toBe(label);
  });
});
