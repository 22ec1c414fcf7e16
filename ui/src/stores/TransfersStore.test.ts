import { describe, expect, it } from "vitest";
import type { TransferEvent } from "../commands";
import type { TransferRow } from "../model/transferRow";
import { createTransfersStore, type TransferInfo } from "./TransfersStore";

type State = TransferEvent["state"];

const ev = (id: number, state: State, transferred = 0, total: number | null = null, current: string | null = null, message: string | null = null): TransferEvent => ({ id, state, transferred, total, current, message });

// A store on a clock the test moves; `hear` folds one event, as the flow does for a
// transfer whose entry the page does not know.
function harness() {
  let clock = 0;
  const transfers = createTransfersStore(() => clock);
  return {
    transfers,
    hear: (event: TransferEvent, info?: TransferInfo) => transfers.fold([event], info),
    tick: (ms: number) => (clock += ms),
    plain: (): Omit<TransferRow, "rate">[] => transfers.list.map(({ rate: _rate, ...rest }) => ({ ...rest })),
  };
}

describe("folding a transfer's events into its row", () => {
  it("an early row is named Transfer with no destination until it is described", () => {
    const h = harness();
    expect(h.hear(ev(7, "queued"))).toBe(true);
    expect(h.hear(ev(7, "active", 3, 9))).toBe(false);
    expect(h.plain()).toEqual([
      { id: 7, direction: null, name: "Transfer", to: null, state: "active", transferred: 3, total: 9, current: null, message: null },
    ]);
    h.transfers.describe(7, { direction: "download", name: "big.iso", to: "/home/ann" });
    expect(h.transfers.list[0]).toMatchObject({ direction: "download", name: "big.iso", to: "/home/ann", state: "active" });
    // A row already named keeps its names.
    h.transfers.describe(7, { direction: "upload", name: "other", to: "/" });
    expect(h.transfers.list[0]).toMatchObject({ direction: "download", name: "big.iso", to: "/home/ann" });
  });

  it("a row made with the entry known carries its names", () => {
    const h = harness();
    h.hear(ev(3, "queued"), { direction: "upload", name: "a.txt", to: "/srv" });
    expect(h.plain()).toEqual([
      { id: 3, direction: "upload", name: "a.txt", to: "/srv", state: "queued", transferred: 0, total: null, current: null, message: null },
    ]);
  });

  it("keeps the known total and path, follows the message and keeps the speed only while active", () => {
    const h = harness();
    const steps: [TransferEvent, number, Partial<TransferRow>][] = [
      [ev(5, "queued"), 0, { total: null, current: null, rate: null }],
      [ev(5, "active"), 0, { total: null, rate: null }],
      [ev(5, "active", 100, 1000, "/a/x"), 100, { total: 1000, current: "/a/x", rate: null }],
      [ev(5, "active", 400, 1000, "/a/x"), 300, { transferred: 400, rate: 1000 }],
      [ev(5, "active", 450, null, null), 100, { transferred: 450, total: 1000, current: "/a/x", rate: 1000 }],
      [ev(5, "cancelled"), 100, { state: "cancelled", transferred: 0, total: 1000, current: "/a/x", message: null, rate: null }],
    ];
    for (const [e, ms, want] of steps) {
      h.tick(ms);
      h.hear(e);
      expect(h.transfers.list[0], JSON.stringify(e)).toMatchObject(want);
    }
    h.hear(ev(5, "error", 0, null, null, "gone"));
    expect(h.transfers.list[0]).toMatchObject({ state: "error", message: "gone", total: 1000, rate: null });
  });

  it("several events of one transfer at once end the row as the last leaves it", () => {
    const h = harness();
    h.transfers.fold([ev(2, "queued"), ev(2, "active", 0, 10, "/x"), ev(2, "active", 5, null, null), ev(2, "done", 10, 10)], undefined);
    expect(h.plain()).toEqual([
      { id: 2, direction: null, name: "Transfer", to: null, state: "done", transferred: 10, total: 10, current: "/x", message: null },
    ]);
    expect({ running: h.transfers.running, delivered: h.transfers.delivered }).toEqual({ running: 0, delivered: 1 });
  });

  it("adds new transfers after the others and updates the others in place", () => {
    const h = harness();
    for (const id of [1, 2, 3]) h.hear(ev(id, "queued"));
    const second = h.transfers.list[1];
    h.hear(ev(2, "active", 5));
    expect(h.transfers.list.map((r) => r.id)).toEqual([1, 2, 3]);
    expect(h.transfers.list[1]).toBe(second);
    expect(second.transferred).toBe(5);
  });
});

describe("clearFinished", () => {
  it("keeps queued and active rows only", () => {
    const h = harness();
    const states: State[] = ["queued", "active", "done", "error", "cancelled", "active"];
    states.forEach((s, i) => h.hear(ev(i + 1, s)));
    h.transfers.clearFinished();
    expect(h.transfers.list.map((r) => [r.id, r.state])).toEqual([
      [1, "queued"],
      [2, "active"],
      [6, "active"],
    ]);
    expect([1, 3, 6].map((id) => h.transfers.has(id))).toEqual([true, false, true]);
  });
});

describe("the kept counts and row positions", () => {
  // What the counts must be, read off the rows themselves.
  const counted = (h: ReturnType<typeof harness>) => ({
    running: h.transfers.list.filter((r) => r.state === "queued" || r.state === "active").length,
    delivered: h.transfers.list.filter((r) => r.state === "done").length,
  });

  it("follow every event, new rows, changed states and Clear finished", () => {
    const h = harness();
    const steps: [number, State][] = [
      [1, "queued"], [2, "queued"], [3, "active"], [1, "active"], [2, "done"], [1, "active"],
      [3, "error"], [4, "queued"], [1, "done"], [4, "cancelled"], [5, "active"], [2, "done"],
    ];
    for (const [id, state] of steps) {
      h.hear(ev(id, state));
      expect({ running: h.transfers.running, delivered: h.transfers.delivered }, `${id} ${state}`).toEqual(counted(h));
    }
    h.transfers.clearFinished();
    expect({ running: h.transfers.running, delivered: h.transfers.delivered }).toEqual(counted(h));
    h.hear(ev(5, "done"));
    expect({ running: h.transfers.running, delivered: h.transfers.delivered }).toEqual({ running: 0, delivered: 1 });
  });

  it("an event after Clear finished and after new rows still reaches its own row", () => {
    const h = harness();
    for (let id = 1; id <= 6; id++) h.hear(ev(id, id % 2 ? "active" : "done"));
    h.transfers.clearFinished();
    h.hear(ev(7, "queued"));
    h.hear(ev(3, "active", 300, 1000));
    h.hear(ev(8, "queued"));
    h.hear(ev(1, "active", 100, 1000));
    h.hear(ev(5, "done", 500, 500));
    expect(h.transfers.list.map((r) => [r.id, r.state, r.transferred])).toEqual([
      [1, "active", 100],
      [3, "active", 300],
      [5, "done", 500],
      [7, "queued", 0],
      [8, "queued", 0],
    ]);
  });

  it("the store starts empty with nothing counted; entries still to be queued are counted apart", () => {
    const h = harness();
    expect({ list: h.transfers.list, running: h.transfers.running, delivered: h.transfers.delivered, unqueued: h.transfers.unqueued }).toEqual({
      list: [],
      running: 0,
      delivered: 0,
      unqueued: 0,
    });
    h.transfers.addUnqueued(5);
    h.transfers.addUnqueued(-2);
    expect({ running: h.transfers.running, unqueued: h.transfers.unqueued }).toEqual({ running: 0, unqueued: 3 });
  });
});
