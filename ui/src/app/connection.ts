// The page's one way of opening a session (with the host-key questions) and of closing it.
import type { CommandClient, ConnParams, Site } from "../commands";
import { errorText } from "../commands";
import type { PaneStore } from "../stores/PaneStore";
import { shownMessage } from "../model/displayName";
import { protocolLabel } from "../model/connectionRules";
import type { Confirm } from "../model/dialogRequest";
import type { Log } from "./log";

// The open connection as the page names it: the host, and the saved site's name when it
// was made from one.
export interface Connection {
  host: string;
  name?: string;
}

// Where the user's next step is after a flow: the server's files once landed, else the
// field that needs changing, or the submit button.
export type FocusTarget = "remoteList" | "host" | "password" | "connect";

// A connect refused for a host key the native side cannot vouch for: "HOSTKEY_UNKNOWN" or
// "HOSTKEY_CHANGED", the key type and the fingerprint, separated by "|".
export interface HostKeyError {
  changed: boolean;
  keyType: string;
  fingerprint: string;
}

export function parseHostKeyError(error: unknown): HostKeyError | null {
  const pieces = errorText(error).split("|");
  if (pieces[0] !== "HOSTKEY_UNKNOWN" && pieces[0] !== "HOSTKEY_CHANGED") return null;
  if (pieces.length < 3 || pieces[2] === "") return null;
  return { changed: pieces[0] === "HOSTKEY_CHANGED", keyType: pieces[1], fingerprint: pieces[2] };
}

// The connection bar's field that a failed connect asks the user to change.
export function fieldToFix(message: string): FocusTarget {
  if (message.startsWith("Could not resolve ") || message.startsWith("Could not connect to ")) return "host";
  if (message.startsWith("Login failed") || message.startsWith("No password or key file given")) return "password";
  return "connect";
}

// What the connection flows use of the shell.
export interface ConnectionContext {
  commands: Pick<CommandClient, "connect" | "disconnect">;
  confirm: Confirm;
  addLog: Log["addLog"];
  runLogged: Log["runLogged"];
  localPane: PaneStore;
  remotePane: PaneStore;
  sessionId(): string | null;
  setSessionId(id: string | null): void;
  setConnection(connection: Connection | null): void;
  setConnecting(connecting: boolean): void;
  // Moves the keyboard focus; the submit button is disabled while a flow runs, so the
  // focus would otherwise fall to the page.
  focus(target: FocusTarget): void;
}

export interface ConnectionFlows {
  connectWith(params: ConnParams, site?: Site | null): Promise<void>;
  disconnectSession(): Promise<void>;
}

export function createConnectionFlows(ctx: ConnectionContext): ConnectionFlows {
  const openFolders = async (cwd: string, site: Site | null | undefined) => {
    // The login folder is where "~" leads on the server.
    ctx.remotePane.setHome(cwd);
    if (site?.localDir) {
      const failed = await ctx.localPane.load(site.localDir);
      if (failed !== null) ctx.addLog("error", `Local folder ${site.localDir}: ${shownMessage(failed)}`);
    }
    if (site?.remoteDir) {
      const failed = await ctx.remotePane.load(site.remoteDir);
      if (failed === null) return;
      ctx.addLog("error", `Server folder ${site.remoteDir}: ${shownMessage(failed)}. Showing the login folder instead.`);
    }
    await ctx.remotePane.load(cwd);
  };

  const connectWith = async (params: ConnParams, site?: Site | null) => {
    ctx.setConnecting(true);
    // Where the focus goes when the flow ends without landing.
    let focusAtEnd: FocusTarget | null = "connect";
    try {
      ctx.addLog("info", `Connecting to ${params.host}:${params.port} over ${protocolLabel(params.protocol)}…`);
      let result;
      try {
        result = await ctx.commands.connect(params);
      } catch (err) {
        const hostKey = parseHostKeyError(err);
        if (!hostKey) throw err;
        const shown = `${hostKey.keyType} ${hostKey.fingerprint}`;
        if (hostKey.changed) {
          ctx.addLog("error", `${params.host} presented a DIFFERENT host key than before (${shown}). Connection refused.`);
          await ctx.confirm(
            "Server identity changed. Connection refused.",
            `The SSH host key for ${params.host} no longer matches the one saved earlier. This can mean the server was reinstalled, or that someone is intercepting the connection. New key: ${shown}. Check with the server's administrator. If the change is expected, remove the old entry for this host from Tarrow FTP's known_hosts file (in the app's config folder) or from ~/.ssh/known_hosts.`,
            "OK",
          );
          return;
        }
        const trusted = await ctx.confirm(
          `Trust ${params.host}?`,
          `This is the first time Tarrow FTP has connected to this server. Its ${hostKey.keyType} key fingerprint is ${hostKey.fingerprint}. If it matches what the server's administrator gave you, trust it. Tarrow FTP will remember it and warn you if it ever changes.`,
          "Trust and connect",
        );
        if (!trusted) {
          ctx.addLog("info", "Connection cancelled: host key not trusted");
          return;
        }
        result = await ctx.commands.connect({ ...params, trustHostKey: hostKey.fingerprint });
        ctx.addLog("info", `Saved host key for ${params.host}: ${hostKey.fingerprint}`);
      }
      ctx.setSessionId(result.sessionId);
      ctx.setConnection(site ? { host: params.host, name: site.name } : { host: params.host });
      if (result.welcome) ctx.addLog("info", result.welcome);
      ctx.addLog("ok", site ? `Landed at ${site.name} (${params.host})` : `Landed at ${params.host}`);
      focusAtEnd = null;
      ctx.focus("remoteList");
      await openFolders(result.cwd, site);
    } catch (err) {
      const message = errorText(err);
      ctx.addLog("error", `Connection failed: ${shownMessage(message)}`);
      focusAtEnd = fieldToFix(message);
    } finally {
      ctx.setConnecting(false);
      if (focusAtEnd !== null) ctx.focus(focusAtEnd);
    }
  };

  const disconnectSession = async () => {
    const id = ctx.sessionId();
    ctx.setSessionId(null);
    ctx.setConnection(null);
    ctx.remotePane.clear();
    if (id !== null) await ctx.runLogged("Disconnect", () => ctx.commands.disconnect(id));
    ctx.addLog("info", "Disconnected");
  };

  return { connectWith, disconnectSession };
}
