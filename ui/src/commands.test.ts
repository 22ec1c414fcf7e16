import { describe, expect, it } from "vitest";
import { createCommandClient, errorText, joinRemotePath, type CommandClient, type ConnParams } from "./commands";

describe("joinRemotePath", () => {
  it.each([
    ["/", "etc", "/etc"],
    ["/home/ann", "a.txt", "/home/ann/a.txt"],
    ["/home/ann/", "a.txt", "/home/ann/a.txt"],
    ["", "a.txt", "/a.txt"],
    ["relative", "b", "relative/b"],
  ])("%j and %j give %j", (folder, name, path) => {
    expect(joinRemotePath(folder, name)).toBe(path);
  });
});

describe("errorText", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each([
    ["a text", "Permission denied (os error 13)", "Permission denied (os error 13)"],
    ["an empty text", "", ""],
    ["an error", new Error("boom"), "boom"],
    ["a type error", new TypeError("bad"), "bad"],
    ["an object", { code: 5 }, '{"code":5}'],
    ["a number", 42, "42"],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
    ["a cyclic object", cyclic, "[object Object]"],
  ])("of %s", (_, value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe("CommandClient", () => {
  const params: ConnParams = {
    protocol: "sftp",
    host: "h",
    port: 22,
    user: "u",
    password: "",
    keyPath: null,
    acceptInvalidCerts: false,
    passive: true,
  };
  // Each method, the command it calls and the exact argument object it sends.
  const table: [string, (c: CommandClient) => Promise<unknown>, string, Record<string, unknown>][] = [
    ["connect", (c) => c.connect(params), "connect", { params }],
    ["disconnect", (c) => c.disconnect("s1"), "disconnect", { sessionId: "s1" }],
    ["remoteList", (c) => c.remoteList("s1", "/p"), "remote_list", { sessionId: "s1", path: "/p" }],
    ["abandonListings", (c) => c.abandonListings("s1"), "abandon_listings", { sessionId: "s1" }],
    ["remoteMkdir", (c) => c.remoteMkdir("s1", "/p"), "remote_mkdir", { sessionId: "s1", path: "/p" }],
    [
      "remoteDelete",
      (c) => c.remoteDelete("s1", "/p", true),
      "remote_delete",
      { sessionId: "s1", path: "/p", isDir: true },
    ],
    ["remoteRename", (c) => c.remoteRename("s1", "/a", "/b"), "remote_rename", { sessionId: "s1", from: "/a", to: "/b" }],
    ["localHome", (c) => c.localHome(), "local_home", {}],
    ["localList", (c) => c.localList("/h"), "local_list", { path: "/h" }],
    ["localMkdir", (c) => c.localMkdir("/h/n"), "local_mkdir", { path: "/h/n" }],
    ["localDelete", (c) => c.localDelete("/h/n"), "local_delete", { path: "/h/n" }],
    ["localRename", (c) => c.localRename("/a", "/b"), "local_rename", { from: "/a", to: "/b" }],
    ["localJoin", (c) => c.localJoin("/h", "n"), "local_join", { dir: "/h", name: "n" }],
    [
      "enqueueTransfer",
      (c) => c.enqueueTransfer("s1", "download", "/l", "/r", false),
      "enqueue_transfer",
      { sessionId: "s1", direction: "download", localPath: "/l", remotePath: "/r", isDir: false },
    ],
    ["cancelTransfer", (c) => c.cancelTransfer(7), "cancel_transfer", { id: 7 }],
    ["loadSites", (c) => c.loadSites(), "load_sites", {}],
    ["saveSites", (c) => c.saveSites([]), "save_sites", { sites: [] }],
    ["setSitePassword", (c) => c.setSitePassword("id1", "pw"), "set_site_password", { id: "id1", password: "pw" }],
    ["hasSitePassword", (c) => c.hasSitePassword("id1"), "has_site_password", { id: "id1" }],
  ];

  it("has the nineteen methods and onTransfer, nothing more", () => {
    const client = createCommandClient((() => Promise.resolve(null)) as never);
    expect(Object.keys(client).sort()).toEqual([...table.map(([m]) => m), "onTransfer"].sort());
  });

  it.each(table)("%s calls its command with exactly its keys and passes the result", async (_, run, cmd, args) => {
    const calls: [string, unknown][] = [];
    const result = { any: "thing" };
    const client = createCommandClient(((c: string, a: unknown) => {
      calls.push([c, a]);
      return Promise.resolve(result);
    }) as never);
    await expect(run(client)).resolves.toBe(result);
    expect(calls).toEqual([[cmd, args]]);
  });

  it("hands a listing's signal to the shell's call, so a superseded listing can be given up", async () => {
    const seen: unknown[] = [];
    const client = createCommandClient(((_c: string, _a: unknown, signal?: AbortSignal) => {
      seen.push(signal);
      return Promise.resolve(null);
    }) as never);
    const abort = new AbortController();
    await client.localList("/h", abort.signal);
    await client.remoteList("s1", "/p", abort.signal);
    await client.localList("/h");
    expect(seen).toEqual([abort.signal, abort.signal, undefined]);
  });

  it("rejects with the command's own error, once, without retrying", async () => {
    let count = 0;
    const client = createCommandClient((() => {
      count++;
      return Promise.reject("Not connected");
    }) as never);
    await expect(client.remoteList("s9", "/")).rejects.toBe("Not connected");
    expect(count).toBe(1);
  });

  it("onTransfer hands each event's payload to the callback and resolves with the unsubscribe", async () => {
    const seen: unknown[] = [];
    let handler: ((e: { payload: unknown }) => void) | undefined;
    const stop = () => undefined;
    const client = createCommandClient(
      (() => Promise.resolve(null)) as never,
      (async (event: string, h: (e: { payload: unknown }) => void) => {
        expect(event).toBe("transfer");
        handler = h;
        return stop;
      }) as never,
    );
    await expect(client.onTransfer((e) => seen.push(e))).resolves.toBe(stop);
    const payload = { id: 1, state: "queued", transferred: 0, total: null, current: null, message: null };
    handler!({ payload });
    expect(seen).toEqual([payload]);
  });
});
