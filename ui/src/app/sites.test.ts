import { describe, expect, it } from "vitest";
import type { ConnParams, Site } from "../commands";
import { createLog } from "./log";
import { createSiteFlows } from "./sites";
import { testSite } from "../model/testSite";

const site = (id: string, over: Partial<Site> = {}): Site =>
  testSite({ id, name: `site ${id}`, host: `${id}.example.org`, ...over });

interface HarnessOptions {
  failPassword?: string;
  failSave?: string;
  // The save fails after it has replaced the file (its keychain clean-up failed).
  failAfterWrite?: string;
  sites?: Site[];
  // What the file holds when it differs from the page's list at the start.
  file?: Site[];
  held?: string[];
  failHas?: string;
  // Saves wait until the test lets them answer (a Secret Service that stalls).
  gated?: boolean;
}

function harness(opts: HarnessOptions = {}) {
  let sites = opts.sites ?? [site("a"), site("b")];
  // What sites.json holds, as the native side writes it.
  let file = opts.file ?? sites;
  const calls: string[] = [];
  const log = createLog();
  const connects: [ConnParams, Site | null | undefined][] = [];
  const gates: (() => void)[] = [];
  let request: unknown = { selectId: "a" };
  const flows = createSiteFlows({
    commands: {
      loadSites: async () => {
        calls.push("load_sites");
        return file;
      },
      saveSites: async (list) => {
        calls.push(`save_sites ${list.map((s) => s.id).join(",")}`);
        if (opts.failSave) throw opts.failSave;
        file = list;
        if (opts.gated) await new Promise<void>((go) => gates.push(go));
        if (opts.failAfterWrite) throw opts.failAfterWrite;
        return null;
      },
      setSitePassword: async (id, password) => {
        calls.push(`set_site_password ${id} ${password}`);
        if (opts.failPassword) throw opts.failPassword;
        return null;
      },
      hasSitePassword: async (id) => {
        calls.push(`has_site_password ${id}`);
        if (opts.failHas) throw opts.failHas;
        return (opts.held ?? []).includes(id);
      },
    },
    sites: () => sites,
    setSites: (next) => (sites = next),
    setSiteManagerRequest: (option) => (request = option),
    bar: () => ({ pickSite: (id) => calls.push(`pickSite ${id}`) }),
    connectWith: async (params, s) => {
      connects.push([params, s]);
    },
    addLog: log.addLog,
    runLogged: log.runLogged,
  });
  // Lets the oldest waiting save answer; false when none waits.
  const release = () => {
    const go = gates.shift();
    go?.();
    return go !== undefined;
  };
  return {
    flows,
    calls,
    get log() {
      return log.lines.map((line) => `${line.kind}: ${line.text}`);
    },
    connects,
    sites: () => sites,
    file: () => file,
    release,
    request: () => request,
  };
}

const ids = (list: Site[]) => list.map((s) => s.id).join(",");
// Lets every promise that can settle do so.
const settle = () => new Promise((done) => setTimeout(done, 0));

describe("saveSite", () => {
  it.each([
    {
      name: "a new site with a password to keep: the password first, then the list",
      site: site("c", { name: "New <b>x</b>", savePassword: true }),
      password: "pw",
      opts: {},
      answer: true,
      calls: ["set_site_password c pw", "save_sites a,b,c"],
      log: ["ok: Saved site “New <b>x</b>” (password in keychain)"],
      ids: ["a", "b", "c"],
    },
    {
      name: "keeping the password but none typed, the keychain holds one: only the list",
      site: site("a", { name: "A2", savePassword: true }),
      password: "",
      opts: { held: ["a"] },
      answer: true,
      calls: ["has_site_password a", "save_sites a,b"],
      log: ["ok: Saved site “A2”"],
      ids: ["a", "b"],
    },
    {
      name: "keeping the password but none typed nor held: nothing saved, no success claimed",
      site: site("a", { name: "A2", savePassword: true }),
      password: "",
      opts: { held: ["b"] },
      answer: false,
      calls: ["has_site_password a"],
      log: ["error: Saving sites: no password for “A2” in the keychain. Type it to save it."],
      ids: ["a", "b"],
    },
    {
      name: "a keychain that cannot be read counts as holding none",
      site: site("c", { name: "C", savePassword: true }),
      password: "",
      opts: { failHas: "locked" },
      answer: false,
      calls: ["has_site_password c"],
      log: ["error: Saving sites: no password for “C” in the keychain. Type it to save it."],
      ids: ["a", "b"],
    },
    {
      name: "a typed password that is not to be kept never reaches the keychain",
      site: site("b", { savePassword: false }),
      password: "typed",
      opts: {},
      answer: true,
      calls: ["save_sites a,b"],
      log: ["ok: Saved site “site b”"],
      ids: ["a", "b"],
    },
    {
      name: "a locked keychain: no list saved",
      site: site("c", { savePassword: true }),
      password: "pw",
      opts: { failPassword: "keychain: no storage access" },
      answer: false,
      calls: ["set_site_password c pw"],
      log: ["error: Saving password: keychain: no storage access"],
      ids: ["a", "b"],
    },
    {
      name: "a refused list leaves the sites as they were",
      site: site("c", { port: 70000 }),
      password: "",
      opts: { failSave: "invalid port" },
      answer: false,
      calls: ["save_sites a,b,c", "load_sites"],
      log: ["error: Saving sites: invalid port"],
      ids: ["a", "b"],
    },
  ])("$name", async ({ site: s, password, opts, answer, calls, log, ids }) => {
    const h = harness(opts);
    expect(await h.flows.saveSite(s, password)).toBe(answer);
    expect(h.calls).toEqual(calls);
    expect(h.log).toEqual(log);
    expect(h.sites().map((x) => x.id)).toEqual(ids);
    if (answer) expect(h.sites().find((x) => x.id === s.id)).toBe(s);
  });
});

describe("deleteSite", () => {
  it("saves the list without the site and says so", async () => {
    const h = harness();
    expect(await h.flows.deleteSite(site("a"))).toBe(true);
    expect(h.calls).toEqual(["save_sites b"]);
    expect(h.sites().map((s) => s.id)).toEqual(["b"]);
    expect(h.log).toEqual(["info: Deleted site “site a”"]);
  });

  it("a failed save keeps the site", async () => {
    const h = harness({ failSave: "disk full" });
    expect(await h.flows.deleteSite(site("a"))).toBe(false);
    expect(h.sites().map((s) => s.id)).toEqual(["a", "b"]);
    expect(h.log).toEqual(["error: Saving sites: disk full"]);
  });
});

describe("changes asked before the one before them has answered", () => {
  // Each case runs `asks` without waiting, then lets the gated saves answer one by one.
  it.each([
    {
      name: "two deletes: the second starts from the list the first left",
      asks: (f: ReturnType<typeof harness>["flows"]) => [f.deleteSite(site("b")), f.deleteSite(site("c"))],
      answers: [true, true],
      saves: ["save_sites a,c", "save_sites a"],
      log: ["info: Deleted site “site b”", "info: Deleted site “site c”"],
    },
    {
      name: "a new site saved, then a delete: the new site stays",
      asks: (f: ReturnType<typeof harness>["flows"]) => [f.saveSite(site("n"), ""), f.deleteSite(site("b"))],
      answers: [true, true],
      saves: ["save_sites a,b,c,n", "save_sites a,c,n"],
      log: ["ok: Saved site “site n”", "info: Deleted site “site b”"],
    },
    {
      name: "two deletes and a save",
      asks: (f: ReturnType<typeof harness>["flows"]) => [
        f.deleteSite(site("b")),
        f.deleteSite(site("c")),
        f.saveSite(site("a", { name: "A renamed" }), ""),
      ],
      answers: [true, true, true],
      saves: ["save_sites a,c", "save_sites a", "save_sites a"],
      log: ["info: Deleted site “site b”", "info: Deleted site “site c”", "ok: Saved site “A renamed”"],
    },
    {
      name: "a site deleted twice is written and logged once",
      asks: (f: ReturnType<typeof harness>["flows"]) => [f.deleteSite(site("b")), f.deleteSite(site("b"))],
      answers: [true, true],
      saves: ["save_sites a,c"],
      log: ["info: Deleted site “site b”"],
    },
    {
      name: "a site edited after its delete was asked is not brought back",
      asks: (f: ReturnType<typeof harness>["flows"]) => [f.deleteSite(site("b")), f.saveSite(site("b", { name: "B2" }), "")],
      answers: [true, false],
      saves: ["save_sites a,c"],
      log: ["info: Deleted site “site b”", "error: Saving sites: “B2” was deleted before this change could be saved."],
    },
  ])("$name", async ({ asks, answers, saves, log }) => {
    const h = harness({ sites: [site("a"), site("b"), site("c")], gated: true });
    const asked = asks(h.flows);
    await settle();
    // One save at a time: the next is not even sent before the one before it answers.
    expect(h.calls.filter((c) => c.startsWith("save_sites"))).toEqual(saves.slice(0, 1));
    while (h.release()) await settle();
    expect(await Promise.all(asked)).toEqual(answers);
    expect(h.calls.filter((c) => c.startsWith("save_sites"))).toEqual(saves);
    expect(h.log).toEqual(log);
    expect(ids(h.sites())).toBe(ids(h.file()));
  });

  it("a change asked before the list was loaded starts from the loaded list", async () => {
    // The page starts empty; the file already holds a and b.
    const h = harness({ sites: [], file: [site("a"), site("b")] });
    const loaded = h.flows.loadSiteList();
    const deleted = h.flows.deleteSite(site("x"));
    const saved = h.flows.saveSite(site("n"), "");
    expect(await Promise.all([loaded, deleted, saved])).toEqual([undefined, true, true]);
    expect(h.calls).toEqual(["load_sites", "save_sites a,b,n"]);
    expect(ids(h.sites())).toBe("a,b,n");
  });
});

describe("a save that answers with a failure", () => {
  it("after the file was replaced: the list is read back, the change counts as made and both are logged", async () => {
    const h = harness({ failAfterWrite: "Could not remove the saved password from the system keychain: denied" });
    expect(await h.flows.deleteSite(site("a"))).toBe(true);
    expect(h.calls).toEqual(["save_sites b", "load_sites"]);
    expect(ids(h.sites())).toBe("b");
    expect(h.log).toEqual([
      "error: Saving sites: Could not remove the saved password from the system keychain: denied",
      "info: Deleted site “site a”",
    ]);
  });

  it("before the file was replaced: the list read back is the old one and nothing is claimed", async () => {
    const h = harness({ failSave: "invalid port" });
    expect(await h.flows.saveSite(site("c", { port: 70000 }), "")).toBe(false);
    expect(h.calls).toEqual(["save_sites a,b,c", "load_sites"]);
    expect(ids(h.sites())).toBe("a,b");
    expect(h.log).toEqual(["error: Saving sites: invalid port"]);
  });
});

describe("connectSite", () => {
  it("closes the manager, picks the site in the bar and connects with the given password", () => {
    const h = harness();
    const s = site("a", { protocol: "sftp", port: 22, user: "ann", keyPath: "/k" });
    h.flows.connectSite(s, "");
    expect(h.request()).toBeNull();
    expect(h.calls).toEqual(["pickSite a"]);
    expect(h.connects).toEqual([[{ protocol: "sftp", host: "a.example.org", port: 22, user: "ann", password: "", keyPath: "/k", acceptInvalidCerts: false, passive: true, siteId: "a" }, s]]);
  });
});
