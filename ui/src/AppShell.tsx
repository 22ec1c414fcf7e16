// The root of the page: owns all page state, starts the page's first commands, and places
// every panel in the window grid with the three splitters between them.
import { Show, onCleanup, onMount } from "solid-js";
import { errorText } from "./commands";
import { BrandDefs } from "./components/Brand";
import { ConnectBar, type ConnectBarHandle } from "./components/ConnectBar";
import { DialogHostView } from "./components/DialogHost";
import { FilePane } from "./components/FilePane";
import { PANE_DROP_EVENT, draggedEntriesOf } from "./model/dragEntries";
import { LogPanel } from "./components/LogPanel";
import { SiteManager } from "./components/SiteManager";
import { Splitter } from "./components/Splitter";
import { TransferQueue } from "./components/TransferQueue";
import { DRAG_REGION_ATTR, type UnlistenFn } from "./shell";
import { createConnectionFlows, type FocusTarget } from "./app/connection";
import { createFileFlows } from "./app/files";
import { createLayoutWiring, splitColumns } from "./app/layout";
import { createShellState, type ShellState } from "./shellState";
import { createSiteFlows } from "./app/sites";
import { createTransferFlows } from "./app/transfers";

const dragRegion = { [DRAG_REGION_ATTR]: "" };

export function AppShell(props: { state?: ShellState }) {
  const shell = props.state ?? createShellState(DialogHostView);
  const { commands, addLog, layout, dialogs, localPane, remotePane } = shell;

  const connected = () => shell.connection() !== null;

  let root: HTMLDivElement | undefined;
  let panes: HTMLElement | undefined;
  let bottom: HTMLDivElement | undefined;
  // The focus goes where the user's next step is, never to the page's body.
  const paneList = (side: "local" | "remote") => `main.panes > .pane:${side === "local" ? "first" : "last"}-of-type .list`;
  const focusSelectors: Record<FocusTarget, string> = {
    remoteList: paneList("remote"),
    host: ".connect-bar input.host",
    password: ".connect-bar input.pass",
    connect: ".connect-bar button.primary",
  };
  const focusOn = (selector: string) => root?.querySelector<HTMLElement>(selector)?.focus();

  const wiring = createLayoutWiring(layout, { root: () => root, panes: () => panes, bottom: () => bottom });

  // ---- flows of the other families are wired here ----
  const { connectWith, disconnectSession } = createConnectionFlows({
    commands,
    confirm: dialogs.confirm,
    addLog,
    runLogged: shell.runLogged,
    localPane,
    remotePane,
    sessionId: shell.sessionId,
    setSessionId: shell.setSessionId,
    setConnection: shell.setConnection,
    setConnecting: shell.setConnecting,
    focus: (target) => focusOn(focusSelectors[target]),
  });
  const { openFolder, createFolder, renameEntry, deleteEntries } = createFileFlows({
    commands,
    prompt: dialogs.prompt,
    confirm: dialogs.confirm,
    runLogged: shell.runLogged,
    localPane,
    remotePane,
    sessionId: shell.sessionId,
    focusPane: (side) => focusOn(paneList(side)),
  });
  // The connection bar's handle, kept for connecting to a saved site.
  let connectBar: ConnectBarHandle | undefined;
  // Home folder: the local file pane loads it.
  const openHome = (home: string) => {
    localPane.setHome(home);
    void localPane.load(home);
  };
  const { queueTransfers, receiveTransferEvent, cancelTransfer, clearFinished } = createTransferFlows({
    commands,
    sessionId: shell.sessionId,
    localPane,
    remotePane,
    confirm: dialogs.confirm,
    addLog,
    runLogged: shell.runLogged,
    transfers: shell.transfers,
  });
  const { loadSiteList, saveSite, deleteSite, connectSite } = createSiteFlows({
    commands,
    sites: shell.sites,
    setSites: shell.setSites,
    setSiteManagerRequest: shell.setSiteManagerRequest,
    bar: () => connectBar,
    connectWith,
    addLog,
    runLogged: shell.runLogged,
  });
  // Entries dropped from the other pane: the ones still listed there, in listing order.
  const onPaneDrop = (event: Event) => {
    const dragged = draggedEntriesOf((event as CustomEvent).detail);
    if (!dragged) return;
    const source = dragged.from === "local" ? localPane : remotePane;
    const paths = new Set(dragged.paths);
    void queueTransfers(
      dragged.from,
      source.state.entries.filter((e) => paths.has(e.path)),
    );
  };

  // Under WebDriver automation only, the end-to-end tests put their questions through the
  // page's own dialog host, as the flows do.
  if (navigator.webdriver) {
    Object.assign(window, { __tarrowDialogs: { prompt: dialogs.prompt, confirm: dialogs.confirm } });
  }

  // The first commands go out before the panels are built, so the native side answers
  // them while the page renders.
  commands.localHome().then(openHome, (err) => addLog("error", `Home folder: ${errorText(err)}`));
  void loadSiteList();

  // Shell start-up: every step starts without waiting for the one before.
  onMount(() => {
    wiring.applyLayout();
    window.addEventListener("resize", wiring.applyLayout);
    // The root fills the window; watching it also catches the window's first real size,
    // which can arrive before the page renders and then raises no resize event.
    const sized = typeof ResizeObserver === "function" ? new ResizeObserver(() => wiring.applyLayout()) : undefined;
    if (root) sized?.observe(root);
    let unlisten: UnlistenFn | undefined;
    let disposed = false;
    commands.onTransfer(receiveTransferEvent).then(
      (stop) => (disposed ? stop() : (unlisten = stop)),
      () => undefined,
    );
    window.addEventListener(PANE_DROP_EVENT, onPaneDrop);

    onCleanup(() => {
      disposed = true;
      window.removeEventListener("resize", wiring.applyLayout);
      sized?.disconnect();
      unlisten?.();
      window.removeEventListener(PANE_DROP_EVENT, onPaneDrop);
      const id = shell.sessionId();
      if (id !== null) commands.disconnect(id).catch(() => undefined);
    });
  });

  return (
    <div class="app" ref={root} style={{ "--bottom-h": `${layout.layout().bottom}px` }}>
      <BrandDefs />
      <div class="titlebar" aria-hidden="true" {...dragRegion} />

      <header class="app-head">
        <h1 class="sr-only">Tarrow FTP</h1>
        <ConnectBar
          connected={connected()}
          connecting={shell.connecting()}
          sites={shell.sites()}
          onConnect={(params, site) => void connectWith(params, site)}
          onDisconnect={() => void disconnectSession()}
          onManageSites={(option) => shell.setSiteManagerRequest(option)}
          ref={(handle) => (connectBar = handle)}
        />
      </header>

      <main class="panes" ref={panes} style={{ "grid-template-columns": splitColumns(layout.layout().panes) }}>
        <FilePane
          side="local"
          title="This computer"
          pane={localPane}
          transferLabel={connected() ? "Upload →" : "Upload"}
          onTransfer={(entries) => void queueTransfers("local", entries)}
          onOpenFolder={(entry) => void openFolder("local", entry)}
          onMkdir={() => void createFolder("local")}
          onRename={(entry) => void renameEntry("local", entry)}
          onDelete={(entries) => void deleteEntries("local", entries)}
        />
        <Splitter dir="col" label="Resize file panes" {...wiring.panesSplitter} />
        <FilePane
          side="remote"
          title={shell.connection()?.name ?? shell.connection()?.host ?? "Server"}
          pane={remotePane}
          transferLabel="← Download"
          onTransfer={(entries) => void queueTransfers("remote", entries)}
          onOpenFolder={(entry) => void openFolder("remote", entry)}
          onMkdir={() => void createFolder("remote")}
          onRename={(entry) => void renameEntry("remote", entry)}
          onDelete={(entries) => void deleteEntries("remote", entries)}
          placeholderTitle={connected() ? undefined : "No server yet"}
          placeholder={
            connected()
              ? undefined
              : shell.sites().length > 0
                ? "Pick a saved site, or enter a host above and press Connect."
                : "Enter a host above and press Connect. Use Save… to keep it as a site."
          }
        />
      </main>

      <Splitter dir="row" label="Resize file panes and bottom panel" {...wiring.rowSplitter} />

      <div class="bottom" ref={bottom} style={{ "grid-template-columns": splitColumns(layout.layout().queue) }}>
        <TransferQueue
          transfers={shell.transfers.list}
          running={shell.transfers.running}
          delivered={shell.transfers.delivered}
          unqueued={shell.transfers.unqueued}
          onCancel={(id) => void cancelTransfer(id)}
          onClearFinished={clearFinished}
        />
        <Splitter dir="col" label="Resize transfers and log" {...wiring.queueSplitter} />
        <LogPanel lines={shell.log.lines} />
      </div>

      <Show when={shell.siteManagerRequest()}>
        {(request) => (
          <SiteManager
            sites={shell.sites()}
            initial={request()}
            connected={connected()}
            currentRemote={connected() && remotePane.state.path !== "" ? remotePane.state.path : null}
            currentLocal={localPane.state.path !== "" ? localPane.state.path : null}
            onSave={saveSite}
            onDelete={deleteSite}
            onConnect={connectSite}
            onClose={() => shell.setSiteManagerRequest(null)}
            hasPassword={(id) => commands.hasSitePassword(id)}
            confirm={dialogs.confirm}
          />
        )}
      </Show>

      <dialogs.View />
    </div>
  );
}
