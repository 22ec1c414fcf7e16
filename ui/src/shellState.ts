// Everything the page holds for its whole life, in one record that the root builds and
// the shell's flows share: they read and change it, and write to its log.
import { createSignal, type Accessor, type Component, type Setter } from "solid-js";
import { createCommandClient, type CommandClient, type Site } from "./commands";
import { invoke } from "./shell";
import type { Connection } from "./app/connection";
import { createDialogHost, type DialogHost } from "./app/dialogs";
import { createLayoutStore, type LayoutStore } from "./stores/LayoutStore";
import { createPaneStore, type PaneStore } from "./stores/PaneStore";
import { createLog, type Log } from "./app/log";
import { leftOutLogger } from "./app/leftOutLog";
import { createRemoteLoader } from "./app/remoteLoader";
import type { DialogSlot } from "./model/dialogRequest";
import type { SiteManagerRequest } from "./model/siteForm";
import { createTransfersStore, type TransfersStore } from "./stores/TransfersStore";

export interface ShellState {
  commands: CommandClient;
  log: Log;
  addLog: Log["addLog"];
  runLogged: Log["runLogged"];
  dialogs: DialogHost;
  layout: LayoutStore;
  // The open session's id; plain, not observed by the view.
  sessionId(): string | null;
  setSessionId(id: string | null): void;
  connection: Accessor<Connection | null>;
  setConnection: Setter<Connection | null>;
  connecting: Accessor<boolean>;
  setConnecting: Setter<boolean>;
  sites: Accessor<Site[]>;
  setSites: Setter<Site[]>;
  siteManagerRequest: Accessor<SiteManagerRequest | null>;
  setSiteManagerRequest: Setter<SiteManagerRequest | null>;
  localPane: PaneStore;
  remotePane: PaneStore;
  // Rows of the transfer queue.
  transfers: TransfersStore;
}

// Under WebDriver automation only, the page counts the commands it sends by name in
// `window.__tarrowCalls`, so the end-to-end tests can see how many listings a flow asked for.
function pageCommands(): CommandClient {
  if (typeof navigator === "undefined" || !navigator.webdriver) return createCommandClient();
  const counts: Record<string, number> = {};
  Object.assign(window, { __tarrowCalls: counts });
  return createCommandClient((cmd, args, signal) => {
    counts[cmd] = (counts[cmd] ?? 0) + 1;
    return invoke(cmd, args, signal);
  });
}

// `dialogView` is the component that shows the dialog slot's question.
export function createShellState(
  dialogView: Component<{ slot: DialogSlot }>,
  commands: CommandClient = pageCommands(),
): ShellState {
  const log = createLog();
  let sessionId: string | null = null;
  const [connection, setConnection] = createSignal<Connection | null>(null);
  const [connecting, setConnecting] = createSignal(false);
  const [sites, setSites] = createSignal<Site[]>([]);
  const [siteManagerRequest, setSiteManagerRequest] = createSignal<SiteManagerRequest | null>(null);
  const localPane = createPaneStore((path, signal) => commands.localList(path, signal));
  const remotePane = createPaneStore(
    createRemoteLoader(commands, () => sessionId),
    leftOutLogger(log.addLog),
  );
  return {
    commands,
    log,
    addLog: log.addLog,
    runLogged: log.runLogged,
    dialogs: createDialogHost(dialogView),
    layout: createLayoutStore(),
    sessionId: () => sessionId,
    setSessionId: (id) => (sessionId = id),
    connection,
    setConnection,
    connecting,
    setConnecting,
    sites,
    setSites,
    siteManagerRequest,
    setSiteManagerRequest,
    localPane,
    remotePane,
    transfers: createTransfersStore(),
  };
}
