import { describe, expect, it } from "vitest";
import { percentOf, queueSummary, transferBadge, transferStatus, type TransferRow } from "./transferRow";

describe("percentOf", () => {
  it.each([
    [1, 3, 33],
    [2, 3, 67],
    [1, 200, 1],
    [1, 8, 13],
    [5, 4, 100],
    [0, 10, 0],
    [10, 10, 100],
    [7, 0, null],
    [7, null, null],
    [7, undefined, null],
  ])("%s of %s is %s", (done, total, want) => {
    expect(percentOf(done, total)).toBe(want);
  });
});

describe("queueSummary", () => {
  it.each([
    ["one running", 1, 0, 3, "Flying 1 item"],
    ["two running", 2, 1, 3, "Flying 2 items"],
    ["all done", 0, 3, 3, "All delivered"],
    ["none running, one failed", 0, 2, 3, ""],
    ["no rows", 0, 0, 0, ""],
    ["all rows done, entries still to be queued", 0, 3, 3, "Flying 2 items", 2],
    ["running and still to be queued", 1, 0, 1, "Flying 2 items", 1],
    ["nothing queued yet", 0, 0, 0, "Flying 1 item", 1],
  ])("%s", (_, running, delivered, rows, want, unqueued = 0) => {
    expect(queueSummary(running, delivered, rows, unqueued)).toBe(want);
  });
});

const shownRow = (over: Partial<TransferRow>): TransferRow => ({
  id: 1,
  direction: "upload",
  name: "a.bin",
  to: "/srv",
  state: "active",
  transferred: 0,
  total: null,
  current: null,
  message: null,
  rate: null,
  ...over,
});

describe("a row's badge and status", () => {
  it.each<[string, Partial<TransferRow>, string, string]>([
    ["queued", { state: "queued" }, "Waiting", "Queued behind other transfers"],
    ["active with a total", { transferred: 1536, total: 3072 }, "50%", "1.5 KB of 3.0 KB"],
    ["active with a speed", { transferred: 1536, total: 3072, rate: 2048 }, "50%", "1.5 KB of 3.0 KB · 2.0 KB/s"],
    ["active, slow speed in bytes unrounded", { transferred: 10, total: 100, rate: 512.5 }, "10%", "10 B of 100 B · 512.5 B/s"],
    ["active without a total", { transferred: 2048 }, "2.0 KB", "2.0 KB"],
    ["a total of 0 counts as none", { transferred: 5, total: 0 }, "5 B", "5 B"],
    ["done", { state: "done", transferred: 3072, total: 3072 }, "Delivered", "3.0 KB"],
    ["error with a message", { state: "error", message: "Permission denied" }, "Failed", "Permission denied"],
    ["error without one", { state: "error" }, "Failed", "The transfer failed"],
    ["cancelled", { state: "cancelled", total: 3072 }, "Cancelled", "Stopped before it finished"],
  ])("%s", (_name, over, badge, status) => {
    expect(transferBadge(shownRow(over))).toBe(badge);
    expect(transferStatus(shownRow(over))).toBe(status);
  });
});
