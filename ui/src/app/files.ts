// The shell's file operations on either pane: opening a folder, new folder, rename, delete. Each asks
// through the dialog host and logs its failures; none ever fails itself.
import type { CommandClient, ListEntry } from "../commands";
import { joinRemotePath } from "../commands";
import type { Side } from "../model/dragEntries";
import type { PaneStore } from "../stores/PaneStore";
import { isolated } from "../model/displayName";
import { isRepaired, REPAIRED_NAME, usableEntries } from "../model/repairedName";
import type { Confirm, Prompt } from "../model/dialogRequest";
import { typedNameProblem } from "../model/typedPath";
import type { Log } from "./log";


export interface FilesContext {
  commands: Pick<
    CommandClient,
    "localJoin" | "localMkdir" | "localRename" | "localDelete" | "remoteMkdir" | "remoteRename" | "remoteDelete"
  >;
  prompt: Prompt;
  confirm: Confirm;
  runLogged: Log["runLogged"];
  localPane: PaneStore;
  remotePane: PaneStore;
  // Read when a command is issued, so a flow that waited through a disconnect has none.
  sessionId(): string | null;
  // Keeps the focus in the pane's list once its entries changed under the user.
  focusPane(side: Side): void;
}

export interface FileFlows {
  openFolder(side: Side, entry: ListEntry): Promise<void>;
  createFolder(side: Side): Promise<void>;
  renameEntry(side: Side, entry: ListEntry): Promise<void>;
  deleteEntries(side: Side, entries: readonly ListEntry[]): Promise<void>;
}

const DELETE_BODY: Record<Side, string> = {
  local: "This permanently deletes from your computer. It does not go to the Trash and cannot be undone.",
  remote: "This permanently deletes from the server, including everything inside folders. It cannot be undone.",
};

export function createFileFlows(ctx: FilesContext): FileFlows {
  const paneOf = (side: Side) => (side === "local" ? ctx.localPane : ctx.remotePane);
  // The native side refuses a missing session id as a malformed argument.
  const session = () => ctx.sessionId() as string;

  // A typed name that would leave the folder shown, or name it, is refused on both sides.
  const refuseName = async (action: string, name: string) => {
    const problem = typedNameProblem(name);
    if (problem === null) return false;
    await ctx.runLogged(action, () => Promise.reject(problem));
    return true;
  };

  const createFolder = async (side: Side) => {
    const name = await ctx.prompt("New folder name", "", "Create");
    if (name === null || (await refuseName("Create folder", name))) return;
    const pane = paneOf(side);
    const made = await ctx.runLogged("Create folder", async () => {
      if (side === "local") {
        await ctx.commands.localMkdir(await ctx.commands.localJoin(pane.state.path, name));
      } else {
        await ctx.commands.remoteMkdir(session(), joinRemotePath(pane.state.path, name));
      }
    });
    if (made) await pane.refresh();
  };

  // A refusal is logged as the action's failure.
  const refuse = (action: string) => ctx.runLogged(action, () => Promise.reject(REPAIRED_NAME));

  // A repaired name's path is marked and lists nothing; the pane keeps its folder.
  const openFolder = async (side: Side, entry: ListEntry) => {
    if (isRepaired(entry)) await refuse(`Open ${isolated(entry.name)}`);
    else await paneOf(side).load(entry.path);
  };

  const renameEntry = async (side: Side, entry: ListEntry) => {
    if (isRepaired(entry)) {
      await refuse("Rename");
      return;
    }
    const pane = paneOf(side);
    const folder = pane.state.path;
    const name = await ctx.prompt(`Rename “${isolated(entry.name)}”`, entry.name, "Rename");
    if (name === null || name === entry.name) return;
    if (await refuseName("Rename", name)) {
      ctx.focusPane(side);
      return;
    }
    const renamed = await ctx.runLogged("Rename", async () => {
      if (side === "local") {
        await ctx.commands.localRename(entry.path, await ctx.commands.localJoin(folder, name));
      } else {
        await ctx.commands.remoteRename(session(), entry.path, joinRemotePath(folder, name));
      }
    });
    if (renamed) await pane.refresh();
    ctx.focusPane(side);
  };

  const deleteEntries = async (side: Side, chosen: readonly ListEntry[]) => {
    const refused: ListEntry[] = [];
    const entries = usableEntries(chosen, (entry) => refused.push(entry));
    for (const entry of refused) await refuse(`Delete ${isolated(entry.name)}`);
    if (entries.length === 0) return;
    const title = entries.length === 1 ? `Delete “${isolated(entries[0].name)}”?` : `Delete ${entries.length} items?`;
    if (!(await ctx.confirm(title, DELETE_BODY[side], "Delete", true))) return;
    for (const entry of entries) {
      await ctx.runLogged(`Delete ${isolated(entry.name)}`, () =>
        side === "local"
          ? ctx.commands.localDelete(entry.path)
          : ctx.commands.remoteDelete(session(), entry.path, entry.kind === "dir"),
      );
    }
    await paneOf(side).refresh();
    ctx.focusPane(side);
  };

  return { openFolder, createFolder, renameEntry, deleteEntries };
}
