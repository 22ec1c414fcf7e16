import { describe, expect, it } from "vitest";
import type { ConnParams, Site } from "../commands";
import { errorText } from "../commands";
import { createSiteFlows } from "./sites";
import { testSite } from "../model/testSite";

const site = (id: string, over: Partial<Site> = {}): Site =>
  testSite({ id, name: `site ${id}`, host: `${id}.example.org`, ...over });

function harness(opts: { failPassword?: string; failSave?: string; sites?: Site[]; held?: string[]; failHas?: string } = {}) {
  let sites = opts.sites ?? [site("a"), site("b")];
  const calls: string[] = [];
  const log: string[] = [];
  const connects: [ConnParams, Site | null | undefined][] = [];
  let request: unknown = { selectId: "a" };
  const flows = createSiteFlows({
    commands: {
      saveSites: async (list) => {
        calls.push(`save_sites ${list.map((s) => s.id).join(",")}`);
        if (opts.failSave) throw opts.failSave;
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
    addLog: (kind, text) => log.push(`${kind}: ${text}`),
    runLogged: async (action, run) => {
      try {
        await run();
        return true;
      } catch (err) {
        log.push(`error: ${action}: ${errorText(err)}`);
        return false;
      }
    },
  });
  return { flows, calls, log, connects, sites: () => sites, request: () => request };
}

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
      calls: ["save_sites a,b,c"],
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
