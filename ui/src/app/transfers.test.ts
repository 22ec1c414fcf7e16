import { describe, expect, it, vi } from "vitest";
import type { ListEntry, TransferEvent } from "../commands";
import type { TransferRow } from "../model/transferRow";
import { queueSummary } from "../model/transferRow";
import { createTransfersStore } from "../stores/TransfersStore";
import { createLog } from "./log";
import { clashQuestion, createTransferFlows, QUEUE_WINDOW, REFRESH_GAP_MS } from "./transfers";

type State = TransferEvent["state"];

const ev = (id: number, state: State, transferred = 0, total: number | null = null, current: string | null = null, message: string | null = null): TransferEvent => ({ id, state, transferred, total, current, message });

const entry = (dir: string, name: string, kind: ListEntry["kind"] = "file"): ListEntry => ({
  name,
  path: dir.endsWith("/") ? dir + name : `${dir}/${name}`,
  kind,
  size: 10,
  modified: null,
});

interface HarnessOptions {
  session?: string | null;
  localPath?: string;
  remotePath?: string;
  localEntries?: string[];
  remoteEntries?: string[];
  confirmAnswer?: boolean;
  // Events the native side sends for a new id before `enqueue_transfer` answers.
  early?: (id: number) => TransferEvent[];
  failEnqueue?: (name: string) => string | null;
  // Sent for the id after it is taken but before the call fails.
  eventsBeforeFailure?: boolean;
  onConfirm?: () => void;
  schedule?: (run: () => void) => void;
}

// The log's lines as "kind: text".
const lines = (log: ReturnType<typeof createLog>) => log.lines.map((line) => `${line.kind}: ${line.text}`);

function harness(opts: HarnessOptions = {}) {
  const transfers = createTransfersStore(() => 0);
  const log = createLog();
  const refreshed: string[] = [];
  const questions: { title: string; body: string; ok?: string; danger?: boolean }[] = [];
  const enqueued: { sessionId: string; direction: string; localPath: string; remotePath: string; isDir: boolean }[] = [];
  const joins: [string, string][] = [];
  let nextId = 41;
  const pane = (side: string, path: string, names: string[]) => ({
    state: { path, entries: names.map((n) => entry(path, n)) },
    refresh: async () => {
      refreshed.push(side);
      return null;
    },
  });
  const localPane = pane("local", opts.localPath ?? "/home/ann", opts.localEntries ?? []);
  const remotePane = pane("remote", opts.remotePath ?? "/srv", opts.remoteEntries ?? []);
  const flows = createTransferFlows({
    commands: {
      localJoin: async (dir, name) => {
        joins.push([dir, name]);
        return `${dir}/${name}`;
      },
      enqueueTransfer: async (sessionId, direction, localPath, remotePath, isDir) => {
        const name = (direction === "upload" ? localPath : remotePath).split("/").pop()!;
        const failure = opts.failEnqueue?.(name) ?? null;
        if (failure !== null && !opts.eventsBeforeFailure) throw failure;
        const id = nextId++;
        enqueued.push({ sessionId, direction, localPath, remotePath, isDir });
        for (const e of opts.early?.(id) ?? []) flows.handleTransferEvent(e);
        if (failure !== null) throw failure;
        return id;
      },
      cancelTransfer: async () => null,
    },
    sessionId: () => (opts.session === undefined ? "s1" : opts.session),
    localPane,
    remotePane,
    confirm: async (title, body, ok, danger) => {
      questions.push({ title, body, ok, danger });
      opts.onConfirm?.();
      return opts.confirmAnswer ?? true;
    },
    addLog: log.addLog,
    runLogged: log.runLogged,
    transfers,
    // Applied at once unless a test holds them.
    schedule: opts.schedule ?? ((run) => run()),
  });
  return {
    flows,
    transfers,
    get log() {
      return lines(log);
    },
    refreshed,
    questions,
    enqueued,
    joins,
    localPane,
    remotePane,
    plain: (): Omit<TransferRow, "rate">[] => transfers.list.map(({ rate: _rate, ...rest }) => ({ ...rest })),
  };
}

describe("clashQuestion", () => {
  it.each([
    [["a.txt"], "1 item(s) already exist in the destination and will be overwritten: \u2068a.txt\u2069"],
    [["a", "b", "c", "d", "e"], "5 item(s) already exist in the destination and will be overwritten: \u2068a\u2069, \u2068b\u2069, \u2068c\u2069, \u2068d\u2069, \u2068e\u2069"],
    [["a", "b", "c", "d", "e", "f", "g"], "7 item(s) already exist in the destination and will be overwritten: \u2068a\u2069, \u2068b\u2069, \u2068c\u2069, \u2068d\u2069, \u2068e\u2069…"],
  ])("%j", (names, body) => {
    expect(clashQuestion(names)).toBe(body);
  });
});

describe("handleTransferEvent", () => {
  // Each case: the events the page hears, some of them before `enqueue_transfer` answers.
  const cases: { name: string; early: (id: number) => TransferEvent[]; late: (id: number) => TransferEvent[]; log: string[] }[] = [
    {
      name: "all events after the answer",
      early: () => [],
      late: (id) => [ev(id, "queued"), ev(id, "active"), ev(id, "active", 5, 10, "/home/ann/a.txt"), ev(id, "done", 10, 10)],
      log: [],
    },
    {
      name: "queued before the answer",
      early: (id) => [ev(id, "queued")],
      late: (id) => [ev(id, "active"), ev(id, "active", 5, 10, "/home/ann/a.txt"), ev(id, "done", 10, 10)],
      log: [],
    },
    {
      name: "done before the answer",
      early: (id) => [ev(id, "queued"), ev(id, "active"), ev(id, "active", 5, 10, "/home/ann/a.txt"), ev(id, "done", 10, 10)],
      late: () => [],
      log: [],
    },
  ];
  it.each(cases)("$name: the row ends the same and the destination is refreshed once", ({ early, late }) => {
    const h = harness({ early });
    return h.flows.queueTransfers("local", [entry("/home/ann", "a.txt")]).then(() => {
      expect(h.refreshed.length).toBe(late(41).some((e) => e.state === "done") ? 0 : 1);
      for (const e of late(41)) h.flows.handleTransferEvent(e);
      expect(h.plain()).toEqual([
        { id: 41, direction: "upload", name: "a.txt", to: "/srv", state: "done", transferred: 10, total: 10, current: "/home/ann/a.txt", message: null },
      ]);
      expect(h.refreshed).toEqual(["remote"]);
      expect(h.log).toEqual([]);
    });
  });

  it("a row made before the id is known takes the entry's names when the id comes back", async () => {
    const h = harness({ early: (id) => [ev(id, "queued")] });
    await h.flows.queueTransfers("remote", [entry("/srv", "big.iso")]);
    expect(h.plain()).toEqual([
      { id: 41, direction: "download", name: "big.iso", to: "/home/ann", state: "queued", transferred: 0, total: null, current: null, message: null },
    ]);
  });

  it("an error before the answer shows in the row and adds no log line; after it, one line", async () => {
    const early = harness({ early: (id) => [ev(id, "queued"), ev(id, "active"), ev(id, "error", 0, null, null, "No space left on device (os error 28)")] });
    await early.flows.queueTransfers("local", [entry("/home/ann", "a.txt")]);
    expect(early.transfers.list[0]).toMatchObject({ name: "a.txt", state: "error", message: "No space left on device (os error 28)" });
    expect(early.log).toEqual([]);
    expect(early.refreshed).toEqual([]);

    const late = harness();
    await late.flows.queueTransfers("local", [entry("/home/ann", "<b>a</b>.txt")]);
    late.flows.handleTransferEvent(ev(41, "queued"));
    late.flows.handleTransferEvent(ev(41, "error", 0, null, null, "Permission denied"));
    expect(late.log).toEqual(["error: Couldn't deliver \u2068<b>a</b>.txt\u2069: Permission denied"]);
  });

});

describe("receiveTransferEvent", () => {
  it("applies the events received before a frame together and in order", () => {
    const runs: (() => void)[] = [];
    const h = harness({ schedule: (run) => runs.push(run) });
    const burst = [ev(1, "queued"), ev(2, "queued"), ev(1, "active", 4, 10), ev(1, "done", 10, 10), ev(2, "error", 0, null, null, "gone")];
    burst.forEach((e) => h.flows.receiveTransferEvent(e));
    expect(h.transfers.list).toEqual([]);
    expect(runs.length).toBe(1);
    runs[0]();
    expect(h.transfers.list.map((r) => [r.id, r.state, r.transferred])).toEqual([
      [1, "done", 10],
      [2, "error", 0],
    ]);
    expect({ running: h.transfers.running, delivered: h.transfers.delivered }).toEqual({ running: 0, delivered: 1 });
  });

  it("a burst that interleaves two transfers' events ends each row as its last event leaves it, with every event heard", async () => {
    const runs: (() => void)[] = [];
    const h = harness({ schedule: (run) => runs.push(run) });
    await h.flows.queueTransfers("local", [entry("/home/ann", "a.txt"), entry("/home/ann", "b.txt")]);
    const burst = [
      ev(41, "queued"), ev(42, "queued"), ev(41, "active", 0, 10, "/home/ann/a.txt"), ev(42, "active", 0, 20, "/home/ann/b.txt"),
      ev(41, "active", 5, null, null), ev(42, "error", 0, null, null, "gone"), ev(41, "done", 10, 10),
    ];
    burst.forEach((e) => h.flows.receiveTransferEvent(e));
    while (runs.length > 0) runs.shift()!();
    expect(h.plain()).toEqual([
      { id: 41, direction: "upload", name: "a.txt", to: "/srv", state: "done", transferred: 10, total: 10, current: "/home/ann/a.txt", message: null },
      { id: 42, direction: "upload", name: "b.txt", to: "/srv", state: "error", transferred: 0, total: 20, current: "/home/ann/b.txt", message: "gone" },
    ]);
    expect({ running: h.transfers.running, delivered: h.transfers.delivered, unqueued: h.transfers.unqueued }).toEqual({ running: 0, delivered: 1, unqueued: 0 });
    expect(h.log).toEqual(["error: Couldn't deliver \u2068b.txt\u2069: gone"]);
    expect(h.refreshed).toEqual(["remote"]);
    expect(h.transfers.list.map((r) => r.rate)).toEqual([null, null]);
  });

  it("a transfer done with a message logs it, naming the transfer", async () => {
    const runs: (() => void)[] = [];
    const h = harness({ schedule: (run) => runs.push(run) });
    await h.flows.queueTransfers("local", [entry("/home/ann", "a.txt")]);
    const note = "/srv/a.txt: replaced; the original is still at /srv/.a.txt.0123456789ab.original: gone";
    [ev(41, "queued"), ev(41, "active", 0, 10, "/home/ann/a.txt"), ev(41, "done", 10, 10, null, note)].forEach((e) =>
      h.flows.receiveTransferEvent(e),
    );
    while (runs.length > 0) runs.shift()!();
    expect(h.transfers.list.map((r) => [r.id, r.state])).toEqual([[41, "done"]]);
    expect(h.log).toEqual([`info: Delivered \u2068a.txt\u2069: ${note}`]);
  });

  it("an answer applied before its events shows the row waiting at once, and the events then update that row", async () => {
    const runs: (() => void)[] = [];
    const h = harness({ schedule: (run) => runs.push(run) });
    await h.flows.queueTransfers("local", [entry("/home/ann", "a.txt")]);
    const flying = () => h.transfers.running + h.transfers.unqueued;
    expect(flying()).toBe(1);
    h.flows.receiveTransferEvent(ev(41, "queued"));
    runs.shift()!();
    expect(h.plain()).toEqual([
      { id: 41, direction: "upload", name: "a.txt", to: "/srv", state: "queued", transferred: 0, total: null, current: null, message: null },
    ]);
    expect({ running: h.transfers.running, unqueued: h.transfers.unqueued }).toEqual({ running: 1, unqueued: 0 });
    h.flows.receiveTransferEvent(ev(41, "done", 10, 10));
    runs.shift()!();
    expect(h.transfers.list.map((r) => [r.id, r.state])).toEqual([[41, "done"]]);
    expect({ running: h.transfers.running, delivered: h.transfers.delivered }).toEqual({ running: 0, delivered: 1 });
    expect(h.refreshed).toEqual(["remote"]);
  });
});

describe("queueTransfers", () => {
  it("queues uploads with joined remote paths and downloads with local_join, in order", async () => {
    const up = harness({ remotePath: "/" });
    await up.flows.queueTransfers("local", [entry("/home/ann", "a.txt"), entry("/home/ann", "pics", "dir"), entry("/home/ann", "ln", "link")]);
    expect(up.enqueued).toEqual([
      { sessionId: "s1", direction: "upload", localPath: "/home/ann/a.txt", remotePath: "/a.txt", isDir: false },
      { sessionId: "s1", direction: "upload", localPath: "/home/ann/pics", remotePath: "/pics", isDir: true },
      { sessionId: "s1", direction: "upload", localPath: "/home/ann/ln", remotePath: "/ln", isDir: false },
    ]);
    expect(up.joins).toEqual([]);
    expect(up.transfers.list.map(({ id, direction, name, to }) => [id, { direction, name, to }])).toEqual([
      [41, { direction: "upload", name: "a.txt", to: "/" }],
      [42, { direction: "upload", name: "pics", to: "/" }],
      [43, { direction: "upload", name: "ln", to: "/" }],
    ]);

    const down = harness({ localPath: "/home/ann/dl" });
    await down.flows.queueTransfers("remote", [entry("/srv", "big.iso")]);
    expect(down.joins).toEqual([["/home/ann/dl", "big.iso"]]);
    expect(down.enqueued).toEqual([
      { sessionId: "s1", direction: "download", localPath: "/home/ann/dl/big.iso", remotePath: "/srv/big.iso", isDir: false },
    ]);
  });

  it.each([
    { name: "no session", session: null, entries: ["a"] },
    { name: "no entries", session: "s1", entries: [] },
  ])("does nothing with $name", async ({ session, entries }) => {
    const h = harness({ session, remoteEntries: ["a"] });
    await h.flows.queueTransfers("local", entries.map((n) => entry("/home/ann", n)));
    expect(h.enqueued).toEqual([]);
    expect(h.questions).toEqual([]);
    expect(h.log).toEqual([]);
  });

  it.each([
    { name: "a different case is no clash", remote: ["report.txt"], picked: ["Report.txt"], answer: false, asked: null, queued: 1 },
    { name: "one clash, answered yes", remote: ["a", "x"], picked: ["a", "b"], answer: true, asked: "1 item(s) already exist in the destination and will be overwritten: \u2068a\u2069", queued: 2 },
    { name: "one clash, answered no: nothing at all", remote: ["a"], picked: ["a", "b"], answer: false, asked: "1 item(s) already exist in the destination and will be overwritten: \u2068a\u2069", queued: 0 },
    {
      name: "seven clashes",
      remote: ["1", "2", "3", "4", "5", "6", "7"],
      picked: ["7", "6", "5", "4", "3", "2", "1", "8"],
      answer: true,
      asked: "7 item(s) already exist in the destination and will be overwritten: \u20687\u2069, \u20686\u2069, \u20685\u2069, \u20684\u2069, \u20683\u2069…",
      queued: 8,
    },
  ])("$name", async ({ remote, picked, answer, asked, queued }) => {
    const h = harness({ remoteEntries: remote, confirmAnswer: answer });
    await h.flows.queueTransfers("local", picked.map((n) => entry("/home/ann", n)));
    expect(h.questions).toEqual(asked === null ? [] : [{ title: "Overwrite existing items?", body: asked, ok: "Overwrite", danger: true }]);
    expect(h.enqueued.length).toBe(queued);
  });

  it("sends every entry to the folder that was checked, whatever the pane lists meanwhile", async () => {
    let h!: ReturnType<typeof harness>;
    h = harness({
      remoteEntries: ["a"],
      remotePath: "/srv/in",
      onConfirm: () => {
        h.remotePane.state.path = "/elsewhere";
        h.remotePane.state.entries = [];
      },
    });
    await h.flows.queueTransfers("local", [entry("/home/ann", "a"), entry("/home/ann", "b")]);
    expect(h.questions.length).toBe(1);
    expect(h.enqueued.map((e) => e.remotePath)).toEqual(["/srv/in/a", "/srv/in/b"]);
    expect(h.transfers.list.map((r) => r.to)).toEqual(["/srv/in", "/srv/in"]);
  });

  it("logs an entry that cannot be queued and goes on with the next", async () => {
    const h = harness({ failEnqueue: (name) => (name === "b" ? "poisoned lock: another task failed inside" : null) });
    await h.flows.queueTransfers("local", ["a", "b", "c"].map((n) => entry("/home/ann", n)));
    expect(h.log).toEqual(["error: Queue \u2068b\u2069: poisoned lock: another task failed inside"]);
    expect(h.enqueued.map((e) => e.localPath)).toEqual(["/home/ann/a", "/home/ann/c"]);
  });

  it("a worker that stopped after its queued event leaves a waiting Transfer row that Clear finished keeps", async () => {
    const h = harness({ early: (id) => [ev(id, "queued")], failEnqueue: () => "Transfer worker stopped", eventsBeforeFailure: true });
    await h.flows.queueTransfers("local", [entry("/home/ann", "a.txt")]);
    expect(h.log).toEqual(["error: Queue stopped (Transfer worker stopped): 1 item not queued: \u2068a.txt\u2069"]);
    expect(h.plain()).toEqual([
      { id: 41, direction: null, name: "Transfer", to: null, state: "queued", transferred: 0, total: null, current: null, message: null },
    ]);
    h.flows.clearFinished();
    expect(h.transfers.list.length).toBe(1);
  });
});

describe("queueing a selection", () => {
  // The native side as the page sees it: every call is held until the test answers it,
  // in any order; an enqueue answers with the next id, a join with the joined path.
  function held(opts: { session?: () => string | null; refuse?: (at: number) => string | null } = {}) {
    const transfers = createTransfersStore();
    const log = createLog();
    const sent: { cmd: "join" | "enqueue"; path: string; answer: () => void }[] = [];
    let nextId = 1;
    let session = "s1" as string | null;
    const pane = (path: string) => ({ state: { path, entries: [] as ListEntry[] }, refresh: async () => null });
    const flows = createTransferFlows({
      commands: {
        localJoin: (dir, name) =>
          new Promise((resolve) => sent.push({ cmd: "join", path: name, answer: () => resolve(`${dir}/${name}`) })),
        enqueueTransfer: (_s, direction, localPath, remotePath) =>
          new Promise((resolve, reject) => {
            const path = direction === "upload" ? localPath : remotePath;
            const at = sent.filter((c) => c.cmd === "enqueue").length;
            sent.push({
              cmd: "enqueue",
              path,
              answer: () => {
                const refused = opts.refuse?.(at) ?? null;
                if (refused !== null) reject(refused);
                else resolve(nextId++);
              },
            });
          }),
        cancelTransfer: async () => null,
      },
      sessionId: () => session,
      localPane: pane("/home/ann"),
      remotePane: pane("/srv"),
      confirm: async () => true,
      addLog: log.addLog,
      runLogged: log.runLogged,
      transfers,
      schedule: (run) => run(),
    });
    const settle = () => new Promise((r) => setTimeout(r, 0));
    // Answers every call sent so far, oldest first, until nothing new is sent.
    const drain = async (each?: (call: (typeof sent)[number]) => void) => {
      for (let done = 0; done < sent.length; ) {
        const call = sent[done++];
        each?.(call);
        call.answer();
        await settle();
      }
    };
    return {
      flows,
      transfers,
      get log() {
        return lines(log);
      },
      sent,
      drain,
      settle,
      setSession: (s: string | null) => (session = s),
    };
  }
  const files = (n: number, dir = "/home/ann") => Array.from({ length: n }, (_, i) => entry(dir, `f${i}`));

  it("sends a window of enqueues before the first answer, in the entries' order, and counts what is left", async () => {
    const h = held();
    const run = h.flows.queueTransfers("local", files(200));
    await h.settle();
    expect(h.sent.map((c) => c.path)).toEqual(files(QUEUE_WINDOW).map((e) => e.path));
    expect(h.transfers.unqueued).toBe(200);
    expect(queueSummary(h.transfers.running, h.transfers.delivered, 0, h.transfers.unqueued)).toBe("Flying 200 items");
    await h.drain();
    await run;
    expect(h.sent.map((c) => c.path)).toEqual(files(200).map((e) => e.path));
    expect(h.transfers.list.map((r) => r.id)).toEqual(Array.from({ length: 200 }, (_, i) => i + 1));
    expect(h.transfers.unqueued).toBe(0);
    expect(h.log).toEqual([]);
  });

  it("downloads: joins answered out of order still send the enqueues in the entries' order", async () => {
    const h = held();
    const run = h.flows.queueTransfers("remote", files(5, "/srv"));
    await h.settle();
    const joins = h.sent.filter((c) => c.cmd === "join");
    expect(joins.map((c) => c.path)).toEqual(["f0", "f1", "f2", "f3", "f4"]);
    for (const at of [4, 2, 3, 0, 1]) {
      joins[at].answer();
      await h.settle();
    }
    await h.drain();
    await run;
    expect(h.sent.filter((c) => c.cmd === "enqueue").map((c) => c.path)).toEqual(files(5, "/srv").map((e) => e.path));
  });

  it.each([
    { name: "a disconnect", change: null, reason: "disconnected" },
    { name: "a new connection", change: "s2", reason: "another connection was opened" },
  ])("$name stops the loop at once with one line for everything not queued", async ({ change, reason }) => {
    const h = held();
    const run = h.flows.queueTransfers("local", files(1000));
    await h.settle();
    // Ten answers come back, then the session changes under the loop.
    for (const call of h.sent.slice(0, 10)) call.answer();
    await h.settle();
    h.setSession(change);
    await h.drain();
    await run;
    const enqueues = h.sent.length;
    expect(enqueues).toBeLessThanOrEqual(10 + QUEUE_WINDOW);
    expect(h.transfers.list.length).toBe(enqueues);
    const left = 1000 - enqueues;
    expect(h.log).toEqual([
      `error: Queue stopped (${reason}): ${left} items not queued: ` +
        [enqueues, enqueues + 1, enqueues + 2, enqueues + 3, enqueues + 4].map((i) => `\u2068f${i}\u2069`).join(", ") +
        "…",
    ]);
    expect(h.transfers.unqueued).toBe(0);
  });

  it("a session the native side no longer knows stops it too; calls already sent count as not queued", async () => {
    const h = held({ refuse: (at) => (at >= 3 ? "Not connected" : null) });
    const run = h.flows.queueTransfers("local", files(300));
    await h.settle();
    await h.drain();
    await run;
    // Sent before the first refusal came back: the window; nothing after it.
    expect(h.sent.length).toBe(3 + QUEUE_WINDOW);
    expect(h.transfers.list.map((r) => r.id)).toEqual([1, 2, 3]);
    expect(h.log).toEqual([
      "error: Queue stopped (Not connected): 297 items not queued: \u2068f3\u2069, \u2068f4\u2069, \u2068f5\u2069, \u2068f6\u2069, \u2068f7\u2069…",
    ]);
    expect(h.transfers.unqueued).toBe(0);
  });
});

describe("queueTransfers and a name that was not valid UTF-8", () => {
  const refusal = "This name is not valid UTF-8 and cannot be used safely";
  const repaired = (dir: string): ListEntry => ({ ...entry(dir, "caf\ufffd"), path: `${dir}/caf\u0000e9`, nameRepaired: true });

  it.each([
    { side: "local" as const, dir: "/home/ann", queued: { localPath: "/home/ann/caf\ufffd", remotePath: "/srv/caf\ufffd" } },
    { side: "remote" as const, dir: "/srv", queued: { localPath: "/home/ann/caf\ufffd", remotePath: "/srv/caf\ufffd" } },
  ])("$side: the repaired entry is refused with a log line, the real one is queued", async ({ side, dir, queued }) => {
    const h = harness();
    await h.flows.queueTransfers(side, [repaired(dir), entry(dir, "caf\ufffd")]);
    expect(h.log).toEqual([`error: Queue \u2068caf\ufffd\u2069: ${refusal}`]);
    expect(h.enqueued.map(({ localPath, remotePath }) => ({ localPath, remotePath }))).toEqual([queued]);
    expect(h.questions).toEqual([]);
  });

  it("a repaired entry alone queues nothing and asks nothing; one in the destination is no clash", async () => {
    const h = harness();
    await h.flows.queueTransfers("remote", [repaired("/srv")]);
    expect(h.enqueued).toEqual([]);
    expect(h.log).toEqual([`error: Queue \u2068caf\ufffd\u2069: ${refusal}`]);

    const into = harness();
    into.remotePane.state.entries = [repaired("/srv")];
    await into.flows.queueTransfers("local", [entry("/home/ann", "caf\ufffd")]);
    expect(into.questions).toEqual([]);
    expect(into.enqueued.length).toBe(1);
  });
});

describe("destination refreshes of a batch", () => {
  it("the first at once, then at most one per gap, and one after the last", async () => {
    vi.useFakeTimers();
    try {
      const h = harness();
      // One file queued from a pane, which then finishes.
      const done = async (from: "local" | "remote") => {
        await h.flows.queueTransfers(from, [entry(from === "local" ? "/home/ann" : "/srv", "f")]);
        h.flows.handleTransferEvent(ev(40 + h.enqueued.length, "done", 1, 1));
      };
      await done("local");
      expect(h.refreshed).toEqual(["remote"]);
      // Thirty more finish within the gap; a download's pane has a gate of its own.
      for (let n = 0; n < 30; n++) await done("local");
      await done("remote");
      expect(h.refreshed).toEqual(["remote", "local"]);
      vi.advanceTimersByTime(REFRESH_GAP_MS);
      expect(h.refreshed).toEqual(["remote", "local", "remote"]);
      // Nothing finished since: the gate closes without another listing.
      vi.advanceTimersByTime(REFRESH_GAP_MS * 3);
      expect(h.refreshed).toEqual(["remote", "local", "remote"]);
      await done("local");
      expect(h.refreshed).toEqual(["remote", "local", "remote", "remote"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
