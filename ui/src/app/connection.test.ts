import { describe, expect, it } from "vitest";
import type { ConnParams, ConnectResult, Listing, Site } from "../commands";
import { createPaneStore } from "../stores/PaneStore";
import { createLog } from "./log";
import { createConnectionFlows, fieldToFix, parseHostKeyError, type Connection, type FocusTarget } from "./connection";

const params: ConnParams = {
  protocol: "sftp",
  host: "h.example.org",
  port: 22,
  user: "u",
  password: "",
  keyPath: null,
  acceptInvalidCerts: false,
  passive: true,
  siteId: null,
};
const ok: ConnectResult = { sessionId: "s7", welcome: "Hello there", cwd: "/home/u" };
const listingOf = (path: string): Listing => ({ path, parent: "/", entries: [] });

// The flows over a scripted connect and a file tree where only `folders` can be listed.
function harness(connectAnswers: (ConnectResult | string)[], folders: string[], answers: boolean[] = []) {
  const log = createLog();
  const calls: ConnParams[] = [];
  const questions: string[] = [];
  let sessionId: string | null = null;
  let connection: Connection | null = null;
  const connecting: boolean[] = [];
  const focused: string[] = [];
  const list = async (path: string) => {
    if (!folders.includes(path)) throw `No such file (${path})`;
    return listingOf(path);
  };
  const ctx = {
    commands: {
      connect: async (p: ConnParams) => {
        calls.push(p);
        const next = connectAnswers.shift();
        if (typeof next === "string" || next === undefined) throw next ?? "no answer";
        return next;
      },
      disconnect: async (id: string) => {
        if (id === "bad") throw "Not connected";
        return null;
      },
    },
    confirm: async (title: string) => {
      questions.push(title);
      return answers.shift() ?? false;
    },
    addLog: log.addLog,
    runLogged: log.runLogged,
    localPane: createPaneStore(list),
    remotePane: createPaneStore(async (path) => {
      if (sessionId === null) throw "Not connected";
      return list(path);
    }),
    sessionId: () => sessionId,
    setSessionId: (id: string | null) => (sessionId = id),
    setConnection: (c: Connection | null) => (connection = c),
    setConnecting: (c: boolean) => connecting.push(c),
    focus: (target: FocusTarget) => focused.push(`${target}${connecting[connecting.length - 1] ? " while connecting" : ""}`),
  };
  const flows = createConnectionFlows(ctx);
  return {
    flows,
    get log() {
      return log.lines.map((line) => `${line.kind}: ${line.text}`);
    },
    calls,
    questions,
    ctx,
    focused,
    state: () => ({ sessionId, connection, connecting }),
  };
}

const site: Site = {
  id: "s1",
  name: "Box",
  host: "h.example.org",
  port: 22,
  user: "u",
  protocol: "sftp",
  keyPath: null,
  acceptInvalidCerts: false,
  passive: true,
  remoteDir: "/srv/www",
  localDir: "/work",
  savePassword: false,
};

describe("connectWith", () => {
  const cases: {
    label: string;
    answers: (ConnectResult | string)[];
    trust?: boolean[];
    site?: Site;
    folders?: string[];
    log: string[];
    connects: number;
    session: string | null;
    remote?: string;
    // Where the focus goes when the flow ends without landing (else the remote list).
    focus?: FocusTarget;
  }[] = [
    {
      label: "plain connect",
      answers: [ok],
      log: ["info: Connecting to h.example.org:22 over SFTP (SSH)…", "info: Hello there", "ok: Landed at h.example.org"],
      folders: ["/home/u"],
      connects: 1,
      session: "s7",
      remote: "/home/u",
    },
    {
      label: "unknown key trusted: retry with the fingerprint, then the saved line before the welcome",
      answers: ["HOSTKEY_UNKNOWN|ssh-ed25519|SHA256:fp", ok],
      trust: [true],
      folders: ["/home/u"],
      log: [
        "info: Connecting to h.example.org:22 over SFTP (SSH)…",
        "info: Saved host key for h.example.org: SHA256:fp",
        "info: Hello there",
        "ok: Landed at h.example.org",
      ],
      connects: 2,
      session: "s7",
    },
    {
      label: "unknown key declined",
      answers: ["HOSTKEY_UNKNOWN|ssh-ed25519|SHA256:fp"],
      trust: [false],
      log: ["info: Connecting to h.example.org:22 over SFTP (SSH)…", "info: Connection cancelled: host key not trusted"],
      connects: 1,
      session: null,
    },
    {
      label: "changed key: refusal line, no retry even when the question is confirmed",
      answers: ["HOSTKEY_CHANGED|ssh-ed25519|SHA256:new", ok],
      trust: [true],
      log: [
        "info: Connecting to h.example.org:22 over SFTP (SSH)…",
        "error: h.example.org presented a DIFFERENT host key than before (ssh-ed25519 SHA256:new). Connection refused.",
      ],
      connects: 1,
      session: null,
    },
    {
      label: "retry failing with a host-key text is a plain failure",
      answers: ["HOSTKEY_UNKNOWN|ssh-ed25519|SHA256:fp", "HOSTKEY_CHANGED|ssh-ed25519|SHA256:fp"],
      trust: [true],
      log: [
        "info: Connecting to h.example.org:22 over SFTP (SSH)…",
        "error: Connection failed: HOSTKEY_CHANGED|ssh-ed25519|SHA256:fp",
      ],
      connects: 2,
      session: null,
    },
    {
      label: "a marker without a fingerprint is an ordinary failure",
      answers: ["HOSTKEY_UNKNOWN|ssh-ed25519|"],
      log: ["info: Connecting to h.example.org:22 over SFTP (SSH)…", "error: Connection failed: HOSTKEY_UNKNOWN|ssh-ed25519|"],
      connects: 1,
      session: null,
    },
    {
      label: "empty welcome writes no line",
      answers: [{ ...ok, welcome: "" }],
      folders: ["/home/u"],
      log: ["info: Connecting to h.example.org:22 over SFTP (SSH)…", "ok: Landed at h.example.org"],
      connects: 1,
      session: "s7",
    },
    {
      label: "a site opens its local folder, then its server folder",
      answers: [{ ...ok, welcome: null }],
      site,
      folders: ["/work", "/srv/www", "/home/u"],
      log: ["info: Connecting to h.example.org:22 over SFTP (SSH)…", "ok: Landed at Box (h.example.org)"],
      connects: 1,
      session: "s7",
      remote: "/srv/www",
    },
    {
      label: "a site whose folders fail falls back to the login folder",
      answers: [{ ...ok, welcome: null }],
      site,
      folders: ["/home/u"],
      log: [
        "info: Connecting to h.example.org:22 over SFTP (SSH)…",
        "ok: Landed at Box (h.example.org)",
        "error: Local folder /work: No such file (/work)",
        "error: Server folder /srv/www: No such file (/srv/www). Showing the login folder instead.",
      ],
      connects: 1,
      session: "s7",
      remote: "/home/u",
    },
  ];
  for (const c of cases) {
    it(c.label, async () => {
      const h = harness([...c.answers], c.folders ?? [], c.trust ? [...c.trust] : []);
      await h.flows.connectWith(params, c.site);
      expect(h.log).toEqual(c.log);
      expect(h.calls).toHaveLength(c.connects);
      if (c.connects === 2) expect(h.calls[1]).toEqual({ ...params, trustHostKey: "SHA256:fp" });
      expect(h.state().sessionId).toBe(c.session);
      expect(h.state().connection === null).toBe(c.session === null);
      expect(h.state().connecting).toEqual([true, false]);
      if (c.remote) expect(h.ctx.remotePane.state.path).toBe(c.remote);
      // "~" in the server's path field is the login folder, whatever folder the site opened.
      expect(h.ctx.remotePane.state.home).toBe(c.session !== null ? "/home/u" : null);
      // Landed: the server's files at once; otherwise a control that can take the focus.
      expect(h.focused).toEqual([c.session !== null ? "remoteList while connecting" : (c.focus ?? "connect")]);
    });
  }
});

describe("parseHostKeyError", () => {
  const cases: [unknown, ReturnType<typeof parseHostKeyError>][] = [
    ["HOSTKEY_UNKNOWN|ssh-ed25519|SHA256:abc", { changed: false, keyType: "ssh-ed25519", fingerprint: "SHA256:abc" }],
    ["HOSTKEY_CHANGED|ssh-rsa|SHA256:x|extra|more", { changed: true, keyType: "ssh-rsa", fingerprint: "SHA256:x" }],
    [new Error("HOSTKEY_CHANGED|ecdsa-sha2-nistp256|SHA256:e"), { changed: true, keyType: "ecdsa-sha2-nistp256", fingerprint: "SHA256:e" }],
    ["HOSTKEY_UNKNOWN|ssh-ed25519|", null],
    ["HOSTKEY_UNKNOWN|ssh-ed25519", null],
    ["HOSTKEY_UNKNOWN", null],
    ["hostkey_unknown|a|b", null],
    ["Connection refused (os error 111)", null],
    [" HOSTKEY_UNKNOWN|a|b", null],
    [{ code: 1 }, null],
  ];
  for (const [input, expected] of cases) {
    it(JSON.stringify(input instanceof Error ? input.message : input), () => {
      expect(parseHostKeyError(input)).toEqual(expected);
    });
  }
});

describe("fieldToFix", () => {
  it.each([
    ["Could not resolve nowhere.invalid: Name or service not known", "host"],
    ["Could not connect to 127.0.0.1:1: Connection refused", "host"],
    ["Login failed: Authentication failed (username/password)", "password"],
    ["No password or key file given, and SSH agent login failed: no agent", "password"],
    ["Connection error: timed out", "connect"],
    ["HOSTKEY_CHANGED|ssh-ed25519|SHA256:fp", "connect"],
  ] as const)("%s: %s", (message, target) => {
    expect(fieldToFix(message)).toBe(target);
  });
});

describe("disconnectSession", () => {
  const cases: [string, string | null, string[]][] = [
    ["with a session", "s7", ["info: Disconnected"]],
    ["without a session", null, ["info: Disconnected"]],
    ["a failing disconnect", "bad", ["error: Disconnect: Not connected", "info: Disconnected"]],
  ];
  for (const [label, id, log] of cases) {
    it(label, async () => {
      const h = harness([], ["/home/u"]);
      h.ctx.setSessionId(id);
      h.ctx.setConnection({ host: "h" });
      await h.ctx.remotePane.load("/home/u");
      h.ctx.remotePane.setHome("/home/u");
      await h.flows.disconnectSession();
      expect(h.log).toEqual(log);
      expect(h.state().sessionId).toBeNull();
      expect(h.state().connection).toBeNull();
      expect(h.ctx.remotePane.state.path).toBe("");
      expect(h.ctx.remotePane.state.home).toBeNull();
    });
  }
});
