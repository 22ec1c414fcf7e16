// The root of the page: owns all page state, starts the page's first commands, and places
// every panel in the window grid with the three splitters between them.
import { Show, onCleanup, onMount } from "solid-js";
import { errorText, type TransferEvent } from "../commands";
import { BrandDefs, Brand } from "../components/Brand";
import { LogPanel } from "../components/LogPanel";
import { Splitter } from "../components/Splitter";
import { ThemePicker } from "../components/ThemePicker";
import { DRAG_REGION_ATTR, type UnlistenFn } from "../shell";
import { createLayoutWiring, splitColumns } from "./layout";
import { createShellState, type ShellState } from "./shellState";

const dragRegion = { [DRAG_REGION_ATTR]: "" };

export function AppShell(props: { state?: ShellState }) {
  const shell = props.state ?? createShellState();
  const { commands, addLog, layout, dialogs } = shell;

  let root: HTMLDivElement | undefined;
  let panes: HTMLElement | undefined;
  let bottom: HTMLDivElement | undefined;
  const wiring = createLayoutWiring(layout, { root: () => root, panes: () => panes, bottom: () => bottom });

  // ---- flows of the other families are wired here ----
  // Home folder: the local file pane loads it.
  const openHome = (_home: string) => undefined;
  // Transfer events: the transfer queue applies them to its rows.
  const handleTransferEvent = (_event: TransferEvent) => undefined;
  // Entries dropped from the other pane: queued by the transfer flow.
  const onPaneDrop = (_event: Event) => undefined;

  // Shell start-up: every step starts without waiting for the one before.
  onMount(() => {
    wiring.applyLayout();
    window.addEventListener("resize", wiring.applyLayout);
    commands.localHome().then(openHome, (err) => addLog("error", `Home folder: ${errorText(err)}`));
    commands.loadSites().then(shell.setSites, (err) => addLog("error", `Loading sites: ${errorText(err)}`));
    let unlisten: UnlistenFn | undefined;
    let disposed = false;
    commands.onTransfer(handleTransferEvent).then(
      (stop) => (disposed ? stop() : (unlisten = stop)),
      () => undefined,
    );
    window.addEventListener("tarrow:transfer", onPaneDrop);

    onCleanup(() => {
      disposed = true;
      window.removeEventListener("resize", wiring.applyLayout);
      unlisten?.();
      window.removeEventListener("tarrow:transfer", onPaneDrop);
      const id = shell.sessionId();
      if (id !== null) commands.disconnect(id).catch(() => undefined);
    });
  });

  return (
    <div class="app" ref={root} style={{ "--bottom-h": `${layout.layout().bottom}px` }}>
      <BrandDefs />
      <div class="titlebar" aria-hidden="true" {...dragRegion} />

      {/* The connection bar's place. The bar itself brings the brand as its first and the
          theme picker as its last control; until then these two stand here alone. */}
      <div class="connect-bar" {...dragRegion}>
        <Brand />
        <span class="spacer" />
        <ThemePicker />
      </div>

      <main class="panes" ref={panes} style={{ "grid-template-columns": splitColumns(layout.layout().panes) }}>
        {/* local file pane */}
        <div class="pane-place" />
        <Splitter dir="col" label="Resize file panes" {...wiring.panesSplitter} />
        {/* remote file pane */}
        <div class="pane-place" />
      </main>

      <Splitter dir="row" label="Resize file panes and bottom panel" {...wiring.rowSplitter} />

      <div class="bottom" ref={bottom} style={{ "grid-template-columns": splitColumns(layout.layout().queue) }}>
        {/* transfer queue */}
        <div class="queue-place" />
        <Splitter dir="col" label="Resize transfers and log" {...wiring.queueSplitter} />
        <LogPanel lines={shell.log.lines.lines} />
      </div>

      <Show when={shell.siteManagerRequest()}>{/* site manager */ null}</Show>

      <dialogs.View />
    </div>
  );
}
