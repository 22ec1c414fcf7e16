import { describe, expect, it } from "vitest";
import type { ListEntry, Listing } from "../commands";
import { createPaneStore } from "../stores/PaneStore";
import type { Side } from "../model/dragEntries";
import { createFileFlows } from "./files";
import { createLog } from "./log";

const entry = (dir: string, name: string, kind: ListEntry["kind"] = "file"): ListEntry => ({
  name,
  path: `${dir}/${name}`,
  kind,
  size: 0,
  modified: null,
});

// Flows over recorded commands; `failing` names the paths whose command fails.
function harness(opts: { prompts?: (string | null)[]; confirms?: boolean[]; failing?: string[] } = {}) {
  const commands: string[] = [];
  const log = createLog();
  const lists: string[] = [];
  const prompts = [...(opts.prompts ?? [])];
  const confirms = [...(opts.confirms ?? [])];
  const titles: string[] = [];
  const focused: Side[] = [];
  let onPrompt: (() => Promise<void>) | undefined;
  const record = async (line: string, path: string) => {
    commands.push(line);
    if (opts.failing?.includes(path)) throw `refused ${path}`;
    return null;
  };
  const loader = async (path: string): Promise<Listing> => {
    lists.push(path);
    return { path, parent: "/", entries: [entry(path, "a"), entry(path, "b", "dir"), entry(path, "c")] };
  };
  const ctx = {
    commands: {
      localJoin: async (dir: string, name: string) => `${dir}/${name}`,
      localMkdir: (path: string) => record(`local_mkdir ${path}`, path),
      localRename: (from: string, to: string) => record(`local_rename ${from} ${to}`, from),
      localDelete: (path: string) => record(`local_delete ${path}`, path),
      remoteMkdir: (id: string, path: string) => record(`remote_mkdir ${id} ${path}`, path),
      remoteRename: (id: string, from: string, to: string) => record(`remote_rename ${id} ${from} ${to}`, from),
      remoteDelete: (id: string, path: string, isDir: boolean) => record(`remote_delete ${id} ${path} ${isDir}`, path),
    },
    prompt: async (title: string) => {
      titles.push(title);
      if (onPrompt) await onPrompt();
      return prompts.shift() ?? null;
    },
    confirm: async (title: string) => {
      titles.push(title);
      return confirms.shift() ?? false;
    },
    runLogged: log.runLogged,
    localPane: createPaneStore(loader),
    remotePane: createPaneStore(loader),
    sessionId: () => "s1",
    focusPane: (side: Side) => focused.push(side),
  };
  return {
    flows: createFileFlows(ctx),
    ctx,
    focused,
    commands,
    // The flows log failures only: the lines' texts.
    get log() {
      return log.lines.map((line) => line.text);
    },
    lists,
    titles,
    whilePrompting: (fn: () => Promise<void>) => (onPrompt = fn),
  };
}

describe("createFolder", () => {
  const cases: [Side, string | null, string[], number][] = [
    ["local", "new", ["local_mkdir /home/new"], 1],
    ["remote", "new", ["remote_mkdir s1 /home/new"], 1],
    ["local", null, [], 0],
  ];
  for (const [side, name, commands, refreshes] of cases) {
    it(`${side} ${name}`, async () => {
      const h = harness({ prompts: [name] });
      const pane = side === "local" ? h.ctx.localPane : h.ctx.remotePane;
      await pane.load("/home");
      h.lists.length = 0;
      await h.flows.createFolder(side);
      expect(h.titles).toEqual(["New folder name"]);
      expect(h.commands).toEqual(commands);
      expect(h.lists).toHaveLength(refreshes);
    });
  }

  it("a failure is logged and the pane is not refreshed", async () => {
    const h = harness({ prompts: ["x"], failing: ["/home/x"] });
    await h.ctx.localPane.load("/home");
    h.lists.length = 0;
    await h.flows.createFolder("local");
    expect(h.log).toEqual(["Create folder: refused /home/x"]);
    expect(h.lists).toEqual([]);
  });
});

describe("renameEntry", () => {
  it("the same name or a cancelled prompt issues nothing", async () => {
    for (const answer of ["a", null]) {
      const h = harness({ prompts: [answer] });
      await h.ctx.remotePane.load("/srv");
      await h.flows.renameEntry("remote", h.ctx.remotePane.state.entries[0]);
      expect(h.commands).toEqual([]);
    }
  });

  it("a listing that lands while the prompt is open does not move the entry", async () => {
    for (const side of ["local", "remote"] as Side[]) {
      const h = harness({ prompts: ["renamed"] });
      const pane = side === "local" ? h.ctx.localPane : h.ctx.remotePane;
      await pane.load("/one");
      h.whilePrompting(async () => {
        await pane.load("/two");
      });
      await h.flows.renameEntry(side, pane.state.entries[0]);
      expect(h.titles).toEqual(["Rename “\u2068a\u2069”"]);
      expect(h.commands).toEqual([
        side === "local" ? "local_rename /one/a /one/renamed" : "remote_rename s1 /one/a /one/renamed",
      ]);
      expect(pane.state.path).toBe("/two");
      expect(h.focused).toEqual([side]);
    }
  });
});

describe("a typed name that would leave the folder", () => {
  // Each refused on both sides with a log line and no command; today's fault was
  // "proj/f1moved" moving a server file into "proj".
  const names = ["proj/f1moved", "../moved-out", "/etc/x", "..", ".", ""];
  for (const side of ["local", "remote"] as Side[]) {
    it(`${side}: rename and new folder refuse it`, async () => {
      for (const name of names) {
        const h = harness({ prompts: [name, name] });
        const pane = side === "local" ? h.ctx.localPane : h.ctx.remotePane;
        await pane.load("/home");
        h.lists.length = 0;
        await h.flows.renameEntry(side, pane.state.entries[0]);
        await h.flows.createFolder(side);
        expect(h.commands).toEqual([]);
        expect(h.lists).toEqual([]);
        expect(h.log).toHaveLength(2);
        expect(h.log[0]).toMatch(/^Rename: A name cannot /);
        expect(h.log[1]).toMatch(/^Create folder: A name cannot /);
        expect(h.focused).toEqual([side]);
      }
    });
  }
});

describe("deleteEntries", () => {
  it("three entries, the second failing: three commands in order, one error line, one refresh", async () => {
    const h = harness({ confirms: [true], failing: ["/srv/b"] });
    await h.ctx.remotePane.load("/srv");
    h.lists.length = 0;
    await h.flows.deleteEntries("remote", h.ctx.remotePane.state.entries);
    expect(h.titles).toEqual(["Delete 3 items?"]);
    expect(h.commands).toEqual(["remote_delete s1 /srv/a false", "remote_delete s1 /srv/b true", "remote_delete s1 /srv/c false"]);
    expect(h.log).toEqual(["Delete \u2068b\u2069: refused /srv/b"]);
    expect(h.lists).toEqual(["/srv"]);
    expect(h.focused).toEqual(["remote"]);
  });

  it("one entry asks by name; a no deletes nothing; none asks nothing", async () => {
    const h = harness({ confirms: [false] });
    await h.ctx.localPane.load("/home");
    await h.flows.deleteEntries("local", [h.ctx.localPane.state.entries[2]]);
    await h.flows.deleteEntries("local", []);
    expect(h.titles).toEqual(["Delete “\u2068c\u2069”?"]);
    expect(h.commands).toEqual([]);
  });
});

describe("an entry whose name was not valid UTF-8", () => {
  // The folder holds "caf\xe9" (listed repaired, its path marked) and a real "caf\ufffd".
  const real = entry("/d", "caf\ufffd");
  const repaired: ListEntry = { ...entry("/d", "caf\ufffd"), path: "/d/caf\u0000e9", nameRepaired: true };
  const refusal = "This name is not valid UTF-8 and cannot be used safely";

  for (const side of ["local", "remote"] as Side[]) {
    it(`${side}: delete and rename refuse it with a log line, and the other entry stays selectable on its own`, async () => {
      const h = harness({ confirms: [true], prompts: ["new"] });
      const pane = side === "local" ? h.ctx.localPane : h.ctx.remotePane;
      // The two share a name but never a path, so choosing one never chooses the other.
      const listing = { path: "/d", parent: "/", entries: [repaired, real] };
      const store = createPaneStore(async () => listing);
      await store.load("/d");
      store.select(repaired.path, "single");
      expect(store.selectedEntries()).toEqual([repaired]);

      await h.flows.deleteEntries(side, store.selectedEntries());
      await h.flows.renameEntry(side, repaired);
      await h.flows.openFolder(side, { ...repaired, kind: "dir" });
      expect(h.titles).toEqual([]);
      expect(h.commands).toEqual([]);
      expect(h.log).toEqual([
        `Delete \u2068caf\ufffd\u2069: ${refusal}`,
        `Rename: ${refusal}`,
        `Open \u2068caf\ufffd\u2069: ${refusal}`,
      ]);
      expect(pane.state.path).toBe("");

      const before = h.log.length;
      await h.flows.deleteEntries(side, [repaired, real]);
      expect(h.titles).toEqual(["Delete “\u2068caf\ufffd\u2069”?"]);
      expect(h.commands).toEqual([side === "local" ? "local_delete /d/caf\ufffd" : "remote_delete s1 /d/caf\ufffd false"]);
      expect(h.log.slice(before)).toEqual([`Delete \u2068caf\ufffd\u2069: ${refusal}`]);
    });
  }
});
