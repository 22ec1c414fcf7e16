// The page's client of the native commands: one method per command the page uses, each
// passing exactly its argument keys through the shell and handing back the command's
// own result or error text. Nothing is retried, timed out, checked or converted here.
import { invoke, listen, type UnlistenFn } from "./shell";

// What a listing given up through its signal rejects with.
export { CALL_ABANDONED } from "./shell";

export type Protocol = "ftp" | "ftps" | "sftp";
export type EntryKind = "file" | "dir" | "link";
export type TransferDirection = "upload" | "download";
export type TransferState = "queued" | "active" | "done" | "error" | "cancelled";

export interface ConnParams {
  protocol: Protocol;
  host: string;
  port: number;
  user: string;
  password: string;
  keyPath: string | null;
  trustHostKey?: string | null;
  siteId?: string | null;
  acceptInvalidCerts: boolean;
  passive: boolean;
}

export interface ConnectResult {
  sessionId: string;
  welcome: string | null;
  cwd: string;
}

export interface ListEntry {
  name: string;
  path: string;
  kind: EntryKind;
  size: number;
  modified: number | null;
  // Set (true) only on an entry whose name was not valid UTF-8: `name` is repaired and
  // `path` reaches no file.
  nameRepaired?: boolean;
}

export interface Listing {
  path: string;
  parent: string | null;
  // Set only when some lines of the server's listing named no entry exactly: how many
  // were left out.
  leftOut?: number;
  entries: ListEntry[];
}

export interface Site {
  id: string;
  name: string;
  host: string;
  port: number;
  user: string;
  protocol: Protocol;
  keyPath: string | null;
  acceptInvalidCerts: boolean;
  passive: boolean;
  remoteDir: string | null;
  localDir: string | null;
  savePassword: boolean;
}

export interface TransferEvent {
  id: number;
  state: TransferState;
  transferred: number;
  total: number | null;
  current: string | null;
  message: string | null;
}

export interface CommandClient {
  connect(params: ConnParams): Promise<ConnectResult>;
  disconnect(sessionId: string): Promise<null>;
  // A listing's `signal` gives it up (a newer one supersedes it): see `invoke`.
  remoteList(sessionId: string, path: string, signal?: AbortSignal): Promise<Listing>;
  // Ends the session's listings asked for so far that still run or wait: each fails
  // "Cancelled" (a newer listing of the pane took their place).
  abandonListings(sessionId: string): Promise<null>;
  remoteMkdir(sessionId: string, path: string): Promise<null>;
  remoteDelete(sessionId: string, path: string, isDir: boolean): Promise<null>;
  remoteRename(sessionId: string, from: string, to: string): Promise<null>;
  localHome(): Promise<string>;
  localList(path: string, signal?: AbortSignal): Promise<Listing>;
  localMkdir(path: string): Promise<null>;
  localDelete(path: string): Promise<null>;
  localRename(from: string, to: string): Promise<null>;
  localJoin(dir: string, name: string): Promise<string>;
  enqueueTransfer(
    sessionId: string,
    direction: TransferDirection,
    localPath: string,
    remotePath: string,
    isDir: boolean,
  ): Promise<number>;
  cancelTransfer(id: number): Promise<null>;
  loadSites(): Promise<Site[]>;
  saveSites(sites: Site[]): Promise<null>;
  setSitePassword(id: string, password: string): Promise<null>;
  // Whether the keychain holds a password for the site, so the page never claims one it lacks.
  hasSitePassword(id: string): Promise<boolean>;
  // Every `transfer` event's payload, from any source; resolves with the unsubscribe.
  onTransfer(callback: (event: TransferEvent) => void): Promise<UnlistenFn>;
}

// The shell's command call; tests hand in their own.
export type CommandCall = <T>(cmd: string, args: Record<string, unknown>, signal?: AbortSignal) => Promise<T>;
export type EventListen = typeof listen;

export function createCommandClient(call: CommandCall = invoke, subscribe: EventListen = listen): CommandClient {
  return {
    connect: (params) => call("connect", { params }),
    disconnect: (sessionId) => call("disconnect", { sessionId }),
    remoteList: (sessionId, path, signal) => call("remote_list", { sessionId, path }, signal),
    abandonListings: (sessionId) => call("abandon_listings", { sessionId }),
    remoteMkdir: (sessionId, path) => call("remote_mkdir", { sessionId, path }),
    remoteDelete: (sessionId, path, isDir) => call("remote_delete", { sessionId, path, isDir }),
    remoteRename: (sessionId, from, to) => call("remote_rename", { sessionId, from, to }),
    localHome: () => call("local_home", {}),
    localList: (path, signal) => call("local_list", { path }, signal),
    localMkdir: (path) => call("local_mkdir", { path }),
    localDelete: (path) => call("local_delete", { path }),
    localRename: (from, to) => call("local_rename", { from, to }),
    localJoin: (dir, name) => call("local_join", { dir, name }),
    enqueueTransfer: (sessionId, direction, localPath, remotePath, isDir) =>
      call("enqueue_transfer", { sessionId, direction, localPath, remotePath, isDir }),
    cancelTransfer: (id) => call("cancel_transfer", { id }),
    loadSites: () => call("load_sites", {}),
    saveSites: (sites) => call("save_sites", { sites }),
    setSitePassword: (id, password) => call("set_site_password", { id, password }),
    hasSitePassword: (id) => call("has_site_password", { id }),
    onTransfer: (callback) => subscribe<TransferEvent>("transfer", (event) => callback(event.payload)),
  };
}

// The one way a failure becomes text: texts as they are, errors by their message,
// anything else as its JSON text.
export function errorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

// Remote paths are always "/"-separated; local ones are joined by the native side.
export function joinRemotePath(folder: string, name: string): string {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}
