// One file pane: header with the path field, toolbar, the listing with its column
// header, keys, mouse selection and drag and drop, and the footer.
import { Show, createEffect, createSignal, on } from "solid-js";
import type { ListEntry } from "../commands";
import { COLUMN_KEYS, createColumnSettings } from "../stores/ColumnSettings";
import { ENTRIES_TYPE, PANE_DROP_EVENT, readDraggedEntries, type DraggedEntries, type Side } from "../model/dragEntries";
import { arrowTarget, type PaneStore, type SelectMode } from "../stores/PaneStore";
import { EmptyRooftops } from "./EmptyRooftops";
import { FileList } from "./FileList";
import { shownName } from "../model/displayName";
import { resolveTypedPath } from "../model/typedPath";

export interface FilePaneProps {
  side: Side;
  title: string;
  pane: PaneStore;
  transferLabel: string;
  onTransfer: (entries: ListEntry[]) => void;
  onOpenFolder: (entry: ListEntry) => void;
  onMkdir: () => void;
  onRename: (entry: ListEntry) => void;
  onDelete: (entries: ListEntry[]) => void;
  placeholderTitle?: string;
  placeholder?: string;
}

const carriesEntries = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes(ENTRIES_TYPE);

export function FilePane(props: FilePaneProps) {
  const pane = props.pane;
  const state = pane.state;
  const columns = createColumnSettings(COLUMN_KEYS[props.side]);
  const placeholderMode = () => props.placeholder !== undefined;
  const [dropping, setDropping] = createSignal(false);
  const [pathText, setPathText] = createSignal(state.path);
  createEffect(on(() => state.path, (path) => setPathText(path)));

  const goUp = () => {
    if (state.parent !== null) void pane.load(state.parent);
  };
  const open = (entry: ListEntry) => {
    if (entry.kind === "file") props.onTransfer([entry]);
    else props.onOpenFolder(entry);
  };
  const selectedCount = () => state.selected.length;
  const onlySelected = () => (selectedCount() === 1 ? pane.selectedEntries()[0] : undefined);

  const submitPath = (e: SubmitEvent) => {
    e.preventDefault();
    const path = pathText().trim();
    if (path !== "") void pane.load(resolveTypedPath(path, state.path, state.home));
  };

  const onRowClick = (entry: ListEntry, e: MouseEvent) => {
    const mode: SelectMode = e.shiftKey ? "range" : e.metaKey || e.ctrlKey ? "toggle" : "single";
    pane.select(entry.path, mode);
  };

  // A key that acts has its default action suppressed, so that the rest of its press
  // (the keypress that activates a focused button) cannot reach a question it opened.
  // Gives the path an arrow key moved the selection to.
  const onKeyDown = (e: KeyboardEvent): string | undefined => {
    const acted = (action: () => void) => {
      e.preventDefault();
      action();
    };
    switch (e.key) {
      case "Enter": {
        const entry = onlySelected();
        if (entry) acted(() => open(entry));
        return;
      }
      case "Backspace":
        goUp();
        return;
      case "Delete":
        if (selectedCount() > 0) acted(() => props.onDelete(pane.selectedEntries()));
        return;
      case "F2": {
        const entry = onlySelected();
        if (entry) acted(() => props.onRename(entry));
        return;
      }
      case "F5":
        void pane.refresh();
        return;
      case "ArrowDown":
      case "ArrowUp": {
        e.preventDefault();
        const to = arrowTarget(state.entries, state.selected, state.anchor, e.key === "ArrowDown" ? 1 : -1, e.shiftKey);
        if (!to) return;
        pane.select(to.path, to.mode);
        return to.path;
      }
    }
  };

  const onDragStart = (entry: ListEntry, e: DragEvent) => {
    if (!e.dataTransfer) return;
    if (!state.selected.includes(entry.path)) pane.select(entry.path, "single");
    const dragged: DraggedEntries = { from: props.side, paths: [...state.selected] };
    e.dataTransfer.setData(ENTRIES_TYPE, JSON.stringify(dragged));
    e.dataTransfer.effectAllowed = "copy";
  };
  const onDragOver = (e: DragEvent) => {
    if (placeholderMode() || !carriesEntries(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    setDropping(true);
  };
  const onDrop = (e: DragEvent) => {
    setDropping(false);
    const dragged = readDraggedEntries(e.dataTransfer?.getData(ENTRIES_TYPE) ?? "");
    if (!dragged) return;
    e.preventDefault();
    if (dragged.from !== props.side) window.dispatchEvent(new CustomEvent(PANE_DROP_EVENT, { detail: dragged }));
  };

  const toolbar = (
    <div class="toolbar">
      <button type="button" title="Up (Backspace)" disabled={state.parent === null || placeholderMode()} onClick={goUp}>
        ↑ Up
      </button>
      <button type="button" title="Refresh (F5)" disabled={placeholderMode()} onClick={() => void pane.refresh()}>
        ⟳
      </button>
      <button type="button" disabled={placeholderMode()} onClick={() => props.onMkdir()}>
        New folder
      </button>
      <button type="button" title="Rename (F2)" disabled={selectedCount() !== 1} onClick={() => props.onRename(pane.selectedEntries()[0])}>
        Rename
      </button>
      <button type="button" title="Delete (Del)" disabled={selectedCount() === 0} onClick={() => props.onDelete(pane.selectedEntries())}>
        Delete
      </button>
      <button type="button" class="primary" disabled={selectedCount() === 0} onClick={() => props.onTransfer(pane.selectedEntries())}>
        {props.transferLabel}
      </button>
    </div>
  );

  return (
    <section
      class="pane"
      classList={{ dropping: dropping() }}
      onDragOver={onDragOver}
      onDragLeave={() => setDropping(false)}
      onDrop={onDrop}
    >
      <div class="pane-head">
        <span class="pane-title" title={shownName(props.title)}>
          <bdi>{shownName(props.title)}</bdi>
        </span>
        <form class="path-form" onSubmit={submitPath}>
          <input
            class="path"
            type="text"
            spellcheck={false}
            autocapitalize="off"
            title="Type a folder path and press Return"
            aria-label={`${shownName(props.title)} folder`}
            value={pathText()}
            disabled={placeholderMode()}
            onInput={(e) => setPathText(e.currentTarget.value)}
          />
        </form>
      </div>
      {toolbar}
      <Show when={!placeholderMode()} fallback={<Placeholder title={props.placeholderTitle} text={props.placeholder ?? ""} />}>
        <FileList
          side={props.side}
          title={props.title}
          pane={pane}
          columns={columns}
          onOpen={open}
          onUp={goUp}
          onSelect={onRowClick}
          onKeyDown={onKeyDown}
          onDragStart={onDragStart}
        />
      </Show>
      <div class="pane-foot">
        <span>{state.loading ? "Loading…" : `${state.entries.length} items`}</span>
        <span>{selectedCount() > 0 ? `${selectedCount()} selected` : ""}</span>
      </div>
    </section>
  );
}

function Placeholder(props: { title?: string; text: string }) {
  return (
    <div class="pane-empty">
      <Show when={props.title} fallback={props.text}>
        <div class="empty-state">
          <EmptyRooftops />
          <strong>{props.title}</strong>
          <div>{props.text}</div>
        </div>
      </Show>
    </div>
  );
}
