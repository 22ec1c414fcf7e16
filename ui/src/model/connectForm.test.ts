import { describe, expect, it } from "vitest";
import type { Protocol, Site } from "../commands";
import {
  connectParams,
  defaultForm,
  matchesSite,
  paramsFromSite,
  pickedForm,
  portSubmittable,
  savedPasswordInUse,
  siteEditorOption,
  type ConnectForm,
} from "./connectForm";
import { changeProtocol } from "./connectionRules";

const site: Site = {
  id: "s1",
  name: "Box",
  host: "files.example.org",
  port: 2222,
  user: "ann",
  protocol: "sftp",
  keyPath: "~/.ssh/id_ed25519",
  acceptInvalidCerts: false,
  passive: false,
  remoteDir: "/srv",
  localDir: null,
  savePassword: true,
};
const ftpSite: Site = { ...site, id: "s2", name: "Plain", protocol: "ftps", port: 21, keyPath: null, savePassword: false };
const sites = [site, ftpSite];
const form = (changes: Partial<ConnectForm>): ConnectForm => ({ ...defaultForm(), ...changes });

describe("changeProtocol", () => {
  const cases: [Protocol, number, Protocol, number][] = [
    ["ftp", 21, "sftp", 22],
    ["ftp", 0, "sftp", 22],
    ["ftp", 2121, "sftp", 2121],
    ["sftp", 22, "ftps", 21],
    ["ftps", 21, "ftp", 21],
    ["sftp", 0, "ftp", 21],
    ["ftp", 22, "ftp", 21],
  ];
  for (const [from, port, to, expected] of cases) {
    it(`${from} ${port} -> ${to} gives ${expected}`, () => {
      const next = changeProtocol(form({ protocol: from, port }), to);
      expect(next.protocol).toBe(to);
      expect(next.port).toBe(expected);
    });
  }
});

describe("connectParams", () => {
  const cases: { label: string; form: ConnectForm; expect: Record<string, unknown> }[] = [
    {
      label: "empty port gives 21 for FTP",
      form: form({ host: "h", port: 0 }),
      expect: { port: 21, protocol: "ftp", siteId: null, keyPath: null },
    },
    { label: "empty port gives 22 for SFTP", form: form({ protocol: "sftp", host: "h", port: 0 }), expect: { port: 22 } },
    { label: "a port that is not a number gives the default", form: form({ host: "h", port: NaN }), expect: { port: 21 } },
    {
      label: "host and user trimmed, password as typed",
      form: form({ host: "  h.example.org ", user: " bob ", password: " pw " }),
      expect: { host: "h.example.org", user: "bob", password: " pw " },
    },
    {
      label: "key file only for SFTP",
      form: form({ protocol: "ftp", host: "h", keyPath: "/k" }),
      expect: { keyPath: null },
    },
    { label: "blank key file is null", form: form({ protocol: "sftp", host: "h", keyPath: "   " }), expect: { keyPath: null } },
    { label: "key file trimmed", form: form({ protocol: "sftp", host: "h", keyPath: " /k " }), expect: { keyPath: "/k" } },
    {
      label: "trust any cert only for FTPS",
      form: form({ protocol: "ftp", host: "h", acceptInvalidCerts: true }),
      expect: { acceptInvalidCerts: false },
    },
    {
      label: "trust any cert for FTPS",
      form: form({ protocol: "ftps", host: "h", acceptInvalidCerts: true }),
      expect: { acceptInvalidCerts: true },
    },
    { label: "passive for every protocol", form: form({ protocol: "sftp", host: "h", passive: false }), expect: { passive: false } },
    {
      label: "a matching site sends its id and the empty password",
      form: pickedForm(defaultForm(), sites, "s1"),
      expect: { siteId: "s1", password: "", host: "files.example.org", port: 2222, keyPath: "~/.ssh/id_ed25519" },
    },
    {
      label: "a typed password goes with the site id",
      form: { ...pickedForm(defaultForm(), sites, "s1"), password: "typed" },
      expect: { siteId: "s1", password: "typed" },
    },
    {
      label: "blanks around the host keep the match",
      form: { ...pickedForm(defaultForm(), sites, "s1"), host: "  files.example.org  " },
      expect: { siteId: "s1" },
    },
    {
      label: "a changed host ends the match",
      form: { ...pickedForm(defaultForm(), sites, "s1"), host: "files.example.com" },
      expect: { siteId: null },
    },
    {
      label: "an emptied port field ends the match",
      form: { ...pickedForm(defaultForm(), sites, "s1"), port: 0 },
      expect: { siteId: null, port: 22 },
    },
  ];
  for (const c of cases) {
    it(c.label, () => {
      const params = connectParams(c.form, sites);
      expect(params).toMatchObject(c.expect);
      expect("trustHostKey" in params).toBe(false);
    });
  }
});

describe("matchesSite and savedPasswordInUse", () => {
  const picked = pickedForm(defaultForm(), sites, "s1");
  const cases: [string, ConnectForm, boolean, boolean][] = [
    ["picked site", picked, true, true],
    ["user with blanks", { ...picked, user: " ann " }, true, true],
    ["other user", { ...picked, user: "bob" }, false, false],
    ["other protocol", { ...picked, protocol: "ftp" }, false, false],
    ["other key file", { ...picked, keyPath: "/other" }, false, false],
    ["key file with blanks", { ...picked, keyPath: " ~/.ssh/id_ed25519 " }, true, true],
    ["no site id", { ...picked, siteId: "" }, false, false],
    ["unknown site id", { ...picked, siteId: "gone" }, false, false],
    ["FTPS site without saved password", pickedForm(defaultForm(), sites, "s2"), true, false],
    // The key file field counts only for SFTP: an FTPS form with leftover text still matches.
    ["FTPS with a hidden key file", { ...pickedForm(defaultForm(), sites, "s2"), keyPath: "/k" }, true, false],
  ];
  for (const [label, f, matches, saved] of cases) {
    it(label, () => {
      expect(matchesSite(f, sites)).toBe(matches);
      expect(savedPasswordInUse(f, sites)).toBe(saved);
    });
  }
});

describe("pickSite", () => {
  it("copies the site and empties the password", () => {
    const next = pickedForm(form({ password: "old", passive: true }), sites, "s1");
    expect(next).toEqual({
      siteId: "s1",
      protocol: "sftp",
      host: "files.example.org",
      port: 2222,
      user: "ann",
      password: "",
      keyPath: "~/.ssh/id_ed25519",
      acceptInvalidCerts: false,
      passive: false,
    });
  });
  it("Quick connect empties everything but the passive box", () => {
    const next = pickedForm(form({ host: "h", protocol: "sftp", port: 22, password: "x", passive: false }), sites, "");
    expect(next).toEqual({ ...defaultForm(), passive: false });
  });
});

describe("paramsFromSite", () => {
  const cases: [string, Site, string | undefined, Record<string, unknown>][] = [
    [
      "all fields as the site holds them",
      site,
      "pw",
      {
        protocol: "sftp",
        host: "files.example.org",
        port: 2222,
        user: "ann",
        password: "pw",
        keyPath: "~/.ssh/id_ed25519",
        acceptInvalidCerts: false,
        passive: false,
        siteId: "s1",
      },
    ],
    ["no password gives the empty text", ftpSite, undefined, { password: "", keyPath: null, siteId: "s2" }],
    ["nothing trimmed", { ...site, host: " h ", user: " u " }, " p ", { host: " h ", user: " u ", password: " p " }],
    [
      "no protocol reads as ftp",
      { ...site, protocol: undefined as unknown as Protocol },
      "",
      { protocol: "ftp" },
    ],
  ];
  for (const [label, s, pw, expected] of cases) {
    it(label, () => {
      const params = paramsFromSite(s, pw);
      expect(params).toMatchObject(expected);
      expect("trustHostKey" in params).toBe(false);
    });
  }
});

describe("port field", () => {
  const cases: [string, boolean][] = [
    ["", true],
    ["21", true],
    ["65535", true],
    ["1", true],
    ["0", false],
    ["70000", false],
    ["65536", false],
    ["abc", false],
    ["2.5", false],
    ["-1", false],
    ["1e3", false],
  ];
  for (const [text, ok] of cases) it(`"${text}" ${ok ? "can" : "cannot"} be submitted`, () => expect(portSubmittable(text)).toBe(ok));
});

describe("openSiteEditor option", () => {
  it("a matching site with an empty password opens on that site", () => {
    expect(siteEditorOption(pickedForm(defaultForm(), sites, "s1"), sites)).toEqual({ selectId: "s1" });
  });
  it("a matching site with a typed password opens a draft of it", () => {
    const option = siteEditorOption({ ...pickedForm(defaultForm(), sites, "s1"), password: "pw" }, sites);
    expect(option.selectId).toBe("s1");
    expect(option.draft).toMatchObject({ ...site, password: "pw" });
  });
  it("a changed form keeps the site's other fields and takes the bar's", () => {
    const option = siteEditorOption({ ...pickedForm(defaultForm(), sites, "s1"), host: " new.example.org " }, sites);
    expect(option.selectId).toBe("s1");
    expect(option.draft).toMatchObject({ id: "s1", name: "Box", remoteDir: "/srv", host: "new.example.org" });
  });
  it("no site gives a draft with an empty id", () => {
    const option = siteEditorOption(form({ host: "h", protocol: "ftps", port: 0, acceptInvalidCerts: true }), sites);
    expect(option.selectId).toBeUndefined();
    expect(option.draft).toEqual({
      id: "",
      protocol: "ftps",
      host: "h",
      port: 21,
      user: "",
      keyPath: null,
      acceptInvalidCerts: true,
      passive: true,
      password: "",
    });
  });
});
