// A small page that proves the road from the page to the native side and back:
// commands, the transfer event, the window theme and the drag region. The full
// interface replaces it.
import { For, createSignal, onCleanup, onMount } from "solid-js";
import {
  currentWindow,
  DRAG_REGION_ATTR,
  installDragRegions,
  invoke,
  listen,
  type UnlistenFn,
  type WindowTheme,
} from "./shell";

interface ListEntry {
  name: string;
  kind: string;
}

interface Listing {
  path: string;
  entries: ListEntry[];
}

const show = (value: unknown) => (typeof value === "string" ? value : JSON.stringify(value));

export function App() {
  const [home, setHome] = createSignal("…");
  const [listing, setListing] = createSignal("…");
  const [entries, setEntries] = createSignal<ListEntry[]>([]);
  const [transfer, setTransfer] = createSignal("no transfer event yet");
  const [theme, setTheme] = createSignal("dark");
  const [log, setLog] = createSignal<string[]>([]);
  const addLog = (line: string) => setLog((lines) => [...lines.slice(-20), line]);

  const loadHome = async () => {
    setHome("…");
    setListing("…");
    setEntries([]);
    let path: string;
    try {
      path = await invoke<string>("local_home");
      setHome(path);
    } catch (err) {
      setHome(`Home folder: ${show(err)}`);
      path = "/";
    }
    try {
      const result = await invoke<Listing>("local_list", { path });
      setListing(`${result.path}: ${result.entries.length} entries`);
      setEntries(result.entries.slice(0, 12));
    } catch (err) {
      setListing(`Listing: ${show(err)}`);
    }
  };

  const applyTheme = (id: string, scheme: WindowTheme) => {
    setTheme(id);
    document.documentElement.dataset.theme = id;
    currentWindow.setTheme(scheme).then(
      () => addLog(`theme ${id}`),
      (err) => addLog(`Theme: ${show(err)}`),
    );
  };

  let unlisten: UnlistenFn | undefined;
  const removeDragRegions = installDragRegions(document, (action, err) =>
    addLog(err === null ? `window ${action === "drag" ? "drag started" : "maximise toggled"}` : `Window ${action}: ${err}`),
  );
  onCleanup(removeDragRegions);
  onMount(() => {
    applyTheme("dark", "dark");
    void loadHome();
    listen<unknown>("transfer", (event) => setTransfer(show(event.payload))).then(
      (fn) => (unlisten = fn),
      (err) => addLog(`Transfer events: ${show(err)}`),
    );
  });
  onCleanup(() => unlisten?.());

  return (
    <div class="app">
      <header class="titlebar" {...{ [DRAG_REGION_ATTR]: "" }}>
        <span class="wordmark" {...{ [DRAG_REGION_ATTR]: "" }} title="Tarrow FTP">
          Tarrow
        </span>
        <span class="spacer" {...{ [DRAG_REGION_ATTR]: "" }} />
        <button id="theme-dark" classList={{ current: theme() === "dark" }} onClick={() => applyTheme("dark", "dark")}>
          Dark
        </button>
        <button id="theme-light" classList={{ current: theme() === "light" }} onClick={() => applyTheme("light", "light")}>
          Light
        </button>
        <button id="theme-system" classList={{ current: theme() === "system" }} onClick={() => applyTheme("system", null)}>
          System
        </button>
      </header>
      <main>
        <section>
          <h2>Home folder</h2>
          <p id="home">{home()}</p>
          <button id="reload" onClick={() => void loadHome()}>
            Reload
          </button>
        </section>
        <section>
          <h2>Local listing</h2>
          <p id="listing">{listing()}</p>
          <ul id="entries">
            <For each={entries()}>{(entry) => <li class={entry.kind}>{entry.name}</li>}</For>
          </ul>
        </section>
        <section>
          <h2>Last transfer event</h2>
          <p id="transfer">{transfer()}</p>
        </section>
        <section>
          <h2>Log</h2>
          <ul id="log">
            <For each={log()}>{(line) => <li>{line}</li>}</For>
          </ul>
        </section>
      </main>
    </div>
  );
}
