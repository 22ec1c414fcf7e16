import { afterEach, describe, expect, it, vi } from "vitest";
import { CALL_ABANDONED, dragRegionAction, DRAG_REGION_ATTR, invoke, listen } from "./shell";

type Call = { cmd: string; args: unknown; signal?: AbortSignal };

function fakeShell(answer: (call: Call) => Promise<unknown>) {
  const calls: Call[] = [];
  const callbacks = new Map<number, unknown>();
  let next = 1;
  const shell = {
    platform: "test",
    invoke: (cmd: string, args?: unknown, signal?: AbortSignal) => {
      calls.push(signal ? { cmd, args, signal } : { cmd, args });
      return answer({ cmd, args, signal });
    },
    transformCallback: (fn: unknown) => {
      callbacks.set(next, fn);
      return next++;
    },
    unregisterCallback: (id: number) => callbacks.delete(id),
  };
  vi.stubGlobal("window", { __TARROW_SHELL__: shell });
  return { calls, callbacks };
}

afterEach(() => vi.unstubAllGlobals());

describe("invoke", () => {
  it("rejects with a text outside the shell", async () => {
    vi.stubGlobal("window", {});
    await expect(invoke("local_home")).rejects.toBe("the desktop shell is not available");
  });

  it("passes name and arguments and turns errors into their text", async () => {
    const { calls } = fakeShell(async (call) => {
      if (call.cmd === "local_list") throw new Error("/nope: No such file or directory (os error 2)");
      return "/home/u";
    });
    await expect(invoke("local_home")).resolves.toBe("/home/u");
    await expect(invoke("local_list", { path: "/nope" })).rejects.toBe("/nope: No such file or directory (os error 2)");
    expect(calls).toEqual([
      { cmd: "local_home", args: {} },
      { cmd: "local_list", args: { path: "/nope" } },
    ]);
  });
});

describe("invoke with a cancel", () => {
  // Giving a call up is the injected bridge's work (its own tests): the page's door hands
  // it the signal and passes its answer through.
  it("hands the signal to the bridge and passes its abandonment through", async () => {
    const { calls } = fakeShell(() => Promise.reject(CALL_ABANDONED));
    const cancel = new AbortController();
    const call = invoke("remote_list", { sessionId: "s1", path: "/big" }, cancel.signal);
    cancel.abort();
    await expect(call).rejects.toBe(CALL_ABANDONED);
    expect(calls[0].signal).toBe(cancel.signal);
  });

  it("answers normally with a signal never aborted", async () => {
    fakeShell(async () => "/home/u");
    await expect(invoke("local_home", {}, new AbortController().signal)).resolves.toBe("/home/u");
  });
});

describe("listen", () => {
  it("registers a callback and unlistens with the same id", async () => {
    const { calls, callbacks } = fakeShell(async () => null);
    const unlisten = await listen("transfer", () => undefined);
    expect(calls[0]).toEqual({ cmd: "event:listen", args: { event: "transfer", handler: 1 } });
    expect(callbacks.has(1)).toBe(true);
    unlisten();
    expect(callbacks.has(1)).toBe(false);
    expect(calls[1]).toEqual({ cmd: "event:unlisten", args: { event: "transfer", eventId: 1 } });
  });

  it("drops the callback when the shell refuses the subscription", async () => {
    const { callbacks } = fakeShell(async () => {
      throw "shell operation event:listen is not allowed in window main";
    });
    await expect(listen("transfer", () => undefined)).rejects.toBe(
      "shell operation event:listen is not allowed in window main",
    );
    expect(callbacks.size).toBe(0);
  });
});

describe("drag regions", () => {
  const marked = { hasAttribute: (name: string) => name === DRAG_REGION_ATTR };
  const plain = { hasAttribute: () => false };
  it.each([
    [{ button: 0, detail: 1, target: marked }, "drag"],
    [{ button: 0, detail: 2, target: marked }, "maximize"],
    [{ button: 2, detail: 1, target: marked }, null],
    [{ button: 0, detail: 1, target: plain }, null],
    [{ button: 0, detail: 1, target: null }, null],
  ])("press %o gives %s", (press, expected) => {
    expect(dragRegionAction(press as never)).toBe(expected);
  });
});
