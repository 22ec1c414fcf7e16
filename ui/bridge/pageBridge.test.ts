// The bridge's script as the shell injects it, run against a scripted message handler and
// fetch: replies whole, handed over as a text, or as frames cut anywhere; every way frames
// can be wrong; and calls given up before or while their reply is read.
import { describe, expect, it } from "vitest";
import { CALL_ABANDONED } from "../src/shell";
import SOURCE from "./pageBridge.js?raw";
import HANDOFFS from "../../src/shell/reply_handoffs.hpp?raw";
const KEY = "k".repeat(64);
const BASE = "ipc://localhost/reply/";
// A reply mark's character code, read where the native side defines it (as the shell
// fills it into the script).
function markCode(name: string): number {
  const found = new RegExp(`${name} = '\\\\x([0-9a-fA-F]{2})'`).exec(HANDOFFS);
  if (!found) throw new Error(`no ${name} in reply_handoffs.hpp`);
  return parseInt(found[1], 16);
}
const REPLY_MARK = String.fromCharCode(markCode("kReplyMark"));
const FRAMES_MARK = String.fromCharCode(markCode("kFramesMark"));

interface Served {
  status?: number;
  chunks: (string | Uint8Array)[]; // the body, in the pieces the reader gets
}

interface Injected {
  invoke(cmd: string, args?: unknown, signal?: AbortSignal): Promise<unknown>;
  abandoned: string;
}

// One injected bridge: `answer` is the native reply to each message, `serve` the body of
// each fetched URL. Records the messages, the URLs fetched and whether a body was cancelled.
function bridge(answer: (message: { cmd: string }) => Promise<string | undefined>, serve: (url: string) => Served) {
  const messages: { cmd: string; key: string }[] = [];
  const fetched: string[] = [];
  const cancelled: string[] = [];
  const win: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        tarrow: {
          postMessage(text: string) {
            const message = JSON.parse(text);
            messages.push(message);
            return answer(message);
          },
        },
      },
    },
  };
  const encoder = new TextEncoder();
  const fakeFetch = (url: string, init: { signal?: AbortSignal } = {}) => {
    fetched.push(url);
    if (init.signal?.aborted) return Promise.reject(new DOMException("aborted", "AbortError"));
    const served = serve(url);
    const bytes = served.chunks.map((c) => (typeof c === "string" ? encoder.encode(c) : c));
    let next = 0;
    let over = false;
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        init.signal?.addEventListener("abort", () => {
          over = true;
          controller.error(new DOMException("aborted", "AbortError"));
        });
      },
      pull(controller) {
        // Each piece a task later, so a call can be given up between them.
        return new Promise<void>((resolve) =>
          setTimeout(() => {
            if (!over && next < bytes.length) controller.enqueue(bytes[next++]);
            else if (!over) controller.close();
            resolve();
          }, 0),
        );
      },
      cancel() {
        over = true;
        cancelled.push(url);
      },
    });
    return Promise.resolve(new Response(body, { status: served.status ?? 200 }));
  };
  const script = SOURCE.replace("@KEY@", KEY)
    .replace("@REPLY_BASE@", BASE)
    .replace("@REPLY_MARK@", String(markCode("kReplyMark")))
    .replace("@FRAMES_MARK@", String(markCode("kFramesMark")));
  new Function("window", "fetch", script)(win, fakeFetch);
  return { shell: win.__TARROW_SHELL__ as Injected, messages, fetched, cancelled };
}

// `text`'s bytes in pieces of `size`, cutting through multi-byte characters too.
function servedBytes(text: string, size: number): Served {
  const bytes = new TextEncoder().encode(text);
  const chunks: Uint8Array[] = [];
  for (let i = 0; i < bytes.length; i += size) chunks.push(bytes.slice(i, i + size));
  return { chunks };
}

const listing = { path: "/big", parent: "/", entries: [] as unknown[] };
const entries = Array.from({ length: 7 }, (_, i) => ({ name: `é ${i}\n`, path: `/big/é ${i}`, kind: "file" }));
const head = JSON.stringify(listing);
const frames = (...lines: string[]) => lines.map((l) => `${l}\n`).join("");

describe("the bridge script", () => {
  it("sends the key with every message and resolves replies sent whole", async () => {
    const replies: Record<string, string | undefined> = { a: '{"x":[1,"é"]}', b: undefined, c: "null" };
    const { shell, messages } = bridge(async (m) => replies[m.cmd], () => ({ chunks: [] }));
    await expect(shell.invoke("a", { p: 1 })).resolves.toEqual({ x: [1, "é"] });
    await expect(shell.invoke("b")).resolves.toBeNull();
    await expect(shell.invoke("c")).resolves.toBeNull();
    expect(messages.map((m) => [m.cmd, m.key])).toEqual([
      ["a", KEY],
      ["b", KEY],
      ["c", KEY],
    ]);
    expect(shell.abandoned).toBe(CALL_ABANDONED);
  });

  it("rejects with the native error's text", async () => {
    const { shell } = bridge(
      () => Promise.reject(new Error("Not connected")),
      () => ({ chunks: [] }),
    );
    await expect(shell.invoke("remote_list")).rejects.toBe("Not connected");
  });

  it("fetches a handed-over text by its token, once", async () => {
    const { shell, fetched } = bridge(
      async () => `${REPLY_MARK}tok1`,
      () => ({ chunks: ['{"sites":', "[1,2]}"] }),
    );
    await expect(shell.invoke("load_sites")).resolves.toEqual({ sites: [1, 2] });
    expect(fetched).toEqual([`${BASE}tok1`]);
  });

  it("reads frames cut anywhere into the listing they make", async () => {
    const text = frames(head, JSON.stringify(entries.slice(0, 3)), JSON.stringify(entries.slice(3)), "");
    for (const size of [1, 2, 3, 5, 64, text.length]) {
      const { shell } = bridge(
        async () => `${FRAMES_MARK}tok`,
        () => servedBytes(text, size),
      );
      await expect(shell.invoke("local_list")).resolves.toEqual({ ...listing, entries });
    }
  });

  it("keeps the head's other members, such as a count of left-out lines before the entries", async () => {
    const counted = { path: "/big", parent: "/", leftOut: 2, entries: [] as unknown[] };
    const text = frames(JSON.stringify(counted), JSON.stringify(entries.slice(0, 4)), JSON.stringify(entries.slice(4)), "");
    const { shell } = bridge(
      async () => `${FRAMES_MARK}tok`,
      () => servedBytes(text, 5),
    );
    await expect(shell.invoke("remote_list")).resolves.toEqual({ ...counted, entries });
  });

  // Every way frames can be wrong rejects with its text, and cancels the reader so that
  // the native writer stops.
  const faults: [string, string, string][] = [
    ["cut short", frames(head, JSON.stringify(entries)), "the reply ended before it was whole"],
    ["cut inside a frame", frames(head) + '[{"name":"a"', "the reply ended before it was whole"],
    ["a frame after the end", frames(head, "", JSON.stringify(entries)), "the reply went on after its end"],
    ["text after the end", frames(head, "") + "[1]", "the reply went on after its end"],
    ["a head whose last member is not an array", frames('{"path":"/","entries":5}', ""), "the reply was not one the page can read"],
    ["a head that is not an object", frames("[1,2]", ""), "the reply was not one the page can read"],
    ["a head that is null", frames("null", ""), "the reply was not one the page can read"],
    ["a frame that is not an array", frames(head, '{"name":"a"}', ""), "the reply was not one the page can read"],
  ];
  it.each(faults)("rejects frames with %s", async (_, text, error) => {
    // The fault, then (unless the fault is the end) more the writer would still send.
    const cutShort = error.startsWith("the reply ended");
    const { shell, cancelled } = bridge(
      async () => `${FRAMES_MARK}tok`,
      () => ({ chunks: cutShort ? [text] : [text, "[9]\n", "[10]\n"] }),
    );
    await expect(shell.invoke("local_list")).rejects.toBe(error);
    if (!cutShort) expect(cancelled).toEqual([`${BASE}tok`]);
  });

  it("rejects frames that are not JSON with the parser's text and cancels the reader", async () => {
    const { shell, cancelled } = bridge(
      async () => `${FRAMES_MARK}tok`,
      () => ({ chunks: [frames(head, "[1,"), "[2]\n"] }),
    );
    const error = await shell.invoke("local_list").then(
      () => null,
      (e: unknown) => e,
    );
    expect(typeof error).toBe("string");
    expect(cancelled).toEqual([`${BASE}tok`]);
  });

  it("rejects a reply gone before it was fetched", async () => {
    const { shell } = bridge(
      async () => `${FRAMES_MARK}gone`,
      () => ({ status: 404, chunks: ["Not Found"] }),
    );
    await expect(shell.invoke("local_list")).rejects.toBe("the reply was lost before the page could read it");
  });

  it("gives a call up: before it is sent, before its reply is fetched, and while it streams", async () => {
    const before = new AbortController();
    before.abort();
    const idle = bridge(async () => "null", () => ({ chunks: [] }));
    await expect(idle.shell.invoke("local_list", {}, before.signal)).rejects.toBe(CALL_ABANDONED);
    expect(idle.messages).toEqual([]);

    // Given up while the native side answered: a reply waiting under its token is
    // dropped, and neither a plain reply nor a failure (the native side may fail a call
    // because it was given up) is handed on.
    for (const [reply, fetched] of [
      [`${FRAMES_MARK}tok`, [`${BASE}drop/tok`]],
      ['{"a":1}', []],
      [new Error("Cancelled"), []],
    ] as const) {
      const waiting = new AbortController();
      const answered = bridge(
        async () => {
          waiting.abort();
          if (reply instanceof Error) throw reply;
          return reply;
        },
        () => ({ chunks: [] }),
      );
      await expect(answered.shell.invoke("local_list", {}, waiting.signal)).rejects.toBe(CALL_ABANDONED);
      expect(answered.fetched).toEqual(fetched);
    }

    // Given up while its frames stream in.
    const streaming = new AbortController();
    const many = Array.from({ length: 50 }, () => JSON.stringify(entries));
    const read = bridge(
      async () => `${FRAMES_MARK}tok`,
      () => ({ chunks: [frames(head), ...many.map((f) => frames(f)), frames("")] }),
    );
    const call = read.shell.invoke("local_list", {}, streaming.signal);
    setTimeout(() => streaming.abort(), 5);
    await expect(call).rejects.toBe(CALL_ABANDONED);
    expect(read.fetched).toEqual([`${BASE}tok`]);

  });
});
