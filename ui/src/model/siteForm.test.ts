import { describe, expect, it } from "vitest";
import type { Site } from "../commands";
import {
  defaultSiteForm,
  defaultSiteName,
  duplicateForm,
  formFrom,
  openingState,
  passwordLabel,
  passwordPlaceholder,
  portOfField,
  PORT_MESSAGE,
  missingKeychainPassword,
  randomUuid,
  shownSites,
  siteDetails,
  stateAfterDelete,
  statusText,
  unsavedName,
  validateSite,
  type SiteForm,
} from "./siteForm";
import { changeProtocol, protocolTag } from "./connectionRules";
import { testSite } from "./testSite";

const site = (over: Partial<Site>): Site => testSite(over);

const form = (over: Partial<SiteForm>): SiteForm => ({ ...defaultSiteForm(), ...over });

describe("portOfField", () => {
  it.each([
    ["", false, 0],
    ["  ", false, 0],
    ["21", false, 21],
    [" 2121 ", false, 2121],
    ["70000", false, 70000],
    ["0", false, Number.NaN],
    ["00", false, Number.NaN],
    ["-", false, Number.NaN],
    ["-21", false, Number.NaN],
    ["1.5", false, Number.NaN],
    ["1e3", false, Number.NaN],
    ["", true, Number.NaN],
  ])("%j (unreadable %s) is %s", (text, unreadable, want) => {
    expect(portOfField(text, unreadable)).toBe(want);
  });
});

describe("validateSite", () => {
  const fixedId = () => "00000000-0000-4000-8000-000000000000";
  it.each<[string, Partial<SiteForm>, string, Partial<Site> | string]>([
    ["empty host", { host: "   " }, "", "Enter a host name."],
    ["SFTP without a user", { host: "h", protocol: "sftp", port: 22, user: "  " }, "", "SFTP needs a username."],
    ["FTP without a user is fine", { host: "h" }, "", { user: "", name: "h", id: fixedId() }],
    ["name from user and host", { host: " h.example.org ", user: " ann " }, "", { name: "ann@h.example.org", host: "h.example.org", user: "ann" }],
    ["own name trimmed", { name: "  Home  ", host: "h" }, "", { name: "Home" }],
    ["selected id kept", { host: "h" }, "abc", { id: "abc" }],
    ["port 0 becomes the protocol's", { host: "h", protocol: "sftp", user: "u", port: 0 }, "", { port: 22 }],
    ["a port field that holds no port is refused", { host: "h", port: Number.NaN }, "", PORT_MESSAGE],
    ["a port out of range is left for the native side", { host: "h", port: 70000 }, "", { port: 70000 }],
    ["key file only for SFTP", { host: "h", protocol: "ftp", keyPath: "~/.ssh/id" }, "", { keyPath: null }],
    ["blank key file is null", { host: "h", protocol: "sftp", user: "u", keyPath: "  " }, "", { keyPath: null }],
    ["key file trimmed", { host: "h", protocol: "sftp", user: "u", keyPath: " ~/.ssh/id " }, "", { keyPath: "~/.ssh/id" }],
    ["certificates only for FTPS", { host: "h", protocol: "ftp", acceptInvalidCerts: true }, "", { acceptInvalidCerts: false }],
    ["FTPS keeps its box", { host: "h", protocol: "ftps", acceptInvalidCerts: true }, "", { acceptInvalidCerts: true }],
    ["passive for every protocol", { host: "h", protocol: "sftp", user: "u", passive: false }, "", { passive: false }],
    ["folders trimmed or null", { host: "h", remoteDir: " /pub ", localDir: "  " }, "", { remoteDir: "/pub", localDir: null }],
    ["box kept", { host: "h", savePassword: true, password: "pw" }, "", { savePassword: true }],
  ])("%s", (_name, over, selected, want) => {
    const got = validateSite(form(over), selected, fixedId);
    if (typeof want === "string") expect(got).toBe(want);
    else expect(got).toMatchObject(want);
  });

  it("gives exactly the twelve fields of a site, never the password", () => {
    const got = validateSite(form({ host: "h", password: "secret" }), "x") as Site;
    expect(Object.keys(got).sort()).toEqual(Object.keys(site({})).sort());
    expect(JSON.stringify(got)).not.toContain("secret");
  });

  it("makes a new random id for an unsaved site", () => {
    const a = validateSite(form({ host: "h" }), "") as Site;
    const b = validateSite(form({ host: "h" }), "") as Site;
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a.id).not.toBe(b.id);
    expect(randomUuid()).toHaveLength(36);
  });
});

describe("defaultSiteName", () => {
  it.each([
    ["", "ann", ""],
    ["  ", "ann", ""],
    ["h", "", "h"],
    [" h ", " ann ", "ann@h"],
  ])("host %j user %j gives %j", (host, user, want) => {
    expect(defaultSiteName({ host, user })).toBe(want);
  });
});

describe("openingState", () => {
  const b = site({ id: "b", name: "beta", host: "b.example.org", port: 2121 });
  const a = site({ id: "a", name: "Alpha", host: "a.example.org" });
  const sites = [b, a];
  it.each<[string, Site[], Parameters<typeof openingState>[1], string, Partial<SiteForm>, boolean]>([
    ["no sites, no option: defaults", [], null, "", defaultSiteForm(), false],
    ["no option: first in name order", sites, {}, "a", { name: "Alpha", host: "a.example.org" }, false],
    ["a named site", sites, { selectId: "b" }, "b", { name: "beta", port: 2121, password: "" }, false],
    [
      "a named site with a draft keeps its name and is dirty",
      sites,
      { selectId: "b", draft: { ...b, name: "other", host: "new.example.org", port: 21, password: "pw" } },
      "b",
      { name: "beta", host: "new.example.org", port: 21, password: "pw" },
      true,
    ],
    [
      "a draft alone is unsaved and dirty with a host",
      sites,
      { draft: { id: "", protocol: "sftp", host: "x.example.org", port: 22, user: "u", keyPath: null, acceptInvalidCerts: false, passive: true, password: "" } },
      "",
      { host: "x.example.org", protocol: "sftp", id: "" },
      true,
    ],
    [
      "a draft with an empty host is not dirty",
      sites,
      { draft: { id: "", protocol: "ftp", host: "", port: 21, user: "", keyPath: null, acceptInvalidCerts: false, passive: false, password: "" } },
      "",
      { passive: false },
      false,
    ],
    ["a selectId that names no site", sites, { selectId: "gone" }, "a", { name: "Alpha" }, false],
  ])("%s", (_name, list, initial, selectedId, formWant, dirty) => {
    const got = openingState(list, initial);
    expect(got.selectedId).toBe(selectedId);
    expect(got.form).toMatchObject(formWant);
    expect(got.dirty).toBe(dirty);
  });

  it("after deleting the last site leaves a blank unsaved site", () => {
    expect(stateAfterDelete([a], "a")).toEqual({ selectedId: "", form: defaultSiteForm(), dirty: false });
    expect(stateAfterDelete([a, b], "a").selectedId).toBe("b");
  });
});

describe("shownSites", () => {
  const sites = [
    site({ id: "1", name: "zeta", user: "ann", host: "files.example.org" }),
    site({ id: "2", name: "Émile", user: "", host: "e.example.net" }),
    site({ id: "3", name: "alpha", user: "bob", host: "b.example.org" }),
  ];
  it.each([
    ["", ["3", "2", "1"]],
    ["  ", ["3", "2", "1"]],
    ["ANN@", ["1"]],
    ["example.org", ["3", "1"]],
    [" émile ", ["2"]],
    ["@e.example", ["2"]],
    ["nothing", []],
  ])("filter %j", (filter, ids) => {
    expect(shownSites(sites, filter).map((s) => s.id)).toEqual(ids);
  });
});

describe("form texts", () => {
  it.each([
    [21, "ftp", "sftp", 22],
    [0, "ftp", "sftp", 22],
    [2121, "ftp", "sftp", 2121],
    [22, "sftp", "ftps", 21],
  ] as const)("port %s from %s to %s is %s", (port, from, to, want) => {
    expect(changeProtocol(form({ port, protocol: from }), to).port).toBe(want);
  });

  it.each([
    ["sftp", "~/.ssh/id", "Key passphrase"],
    ["sftp", "  ", "Password"],
    ["ftp", "~/.ssh/id", "Password"],
  ] as const)("%s with key %j is labelled %s", (protocol, keyPath, want) => {
    expect(passwordLabel({ protocol, keyPath })).toBe(want);
  });

  it.each([
    [true, true, "Saved in keychain. Type to replace"],
    [false, true, "Enter the password to save"],
    [undefined, true, "Enter the password to save"],
    [true, false, "Asked each time (not saved)"],
  ])("held %s, box %s: %s", (held, box, want) => {
    expect(passwordPlaceholder(form({ savePassword: box }), held)).toBe(want);
  });

  it.each([
    { what: "box off", over: { savePassword: false }, held: false, want: null },
    { what: "typed", over: { savePassword: true, password: "pw" }, held: false, want: null },
    { what: "held in the keychain", over: { savePassword: true }, held: true, want: null },
    { what: "neither typed nor held", over: { savePassword: true }, held: false, want: "Type the password to save it in the keychain." },
    { what: "not known yet", over: { savePassword: true }, held: undefined, want: "Type the password to save it in the keychain." },
    {
      what: "a key's passphrase",
      over: { savePassword: true, protocol: "sftp" as const, keyPath: "~/.ssh/id" },
      held: false,
      want: "Type the key passphrase to save it in the keychain.",
    },
  ])("keychain password, $what", ({ over, held, want }) => {
    expect(missingKeychainPassword(form(over), held)).toBe(want);
  });

  it("status, unsaved name, tags and details", () => {
    expect(statusText(true, site({}))).toBe("Unsaved changes");
    expect(statusText(false, site({}))).toBe("Saved");
    expect(statusText(false, undefined)).toBe("");
    expect(unsavedName(form({}))).toBe("New site");
    expect(unsavedName(form({ host: "h", user: "u" }))).toBe("u@h");
    expect(unsavedName(form({ name: " Mine ", host: "h" }))).toBe("Mine");
    expect(["ftp", "ftps", "sftp"].map((p) => protocolTag(p as Site["protocol"]))).toEqual(["FTP", "FTPS", "SFTP"]);
    expect(siteDetails(site({ user: "ann", host: "h", savePassword: true }))).toBe("ann@h");
    expect(siteDetails(site({ user: "", host: "h" }))).toBe("h");
  });

  it("a duplicate is unsaved, named ' copy', without its stored password", () => {
    const original = site({ id: "k", name: "Work", savePassword: true });
    expect(duplicateForm(original)).toEqual({ ...original, id: "", name: "Work copy", savePassword: false, password: "" });
    expect(original.id).toBe("k");
  });

  it("a form made from a saved site has an empty password", () => {
    expect(formFrom(site({})).password).toBe("");
    expect(formFrom({ password: "x" }).password).toBe("x");
  });
});
