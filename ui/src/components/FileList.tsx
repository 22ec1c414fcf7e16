// A pane's listing: the scrolling view (class `list-view`) with the column header, the
// error box and the entry rows (class `list`, a listbox), or "Empty folder". Only the
// rows in view and a few around them are in the document; the listbox keeps the height
// of every row, and the anchor row stays in the document wherever it is, as the row the
// listbox names as active.
import { For, Show, createEffect, createMemo, on, type Accessor, type JSX } from "solid-js";
import type { ListEntry } from "../commands";
import type { Side } from "../model/dragEntries";
import { columnTable, type ColumnSettings } from "../stores/ColumnSettings";
import type { PaneStore } from "../stores/PaneStore";
import { OVERSCAN, clampedScroll, scrollToShow } from "../model/rowWindow";
import { createRowWindow } from "./createRowWindow";
import { ColumnHeader } from "./ColumnHeader";
import { EntryIcon } from "./EntryIcon";
import { shownName } from "../model/displayName";

export interface FileListProps {
  side: Side;
  title: string;
  pane: PaneStore;
  columns: ColumnSettings;
  onOpen: (entry: ListEntry) => void;
  onUp: () => void;
  onSelect: (entry: ListEntry, e: MouseEvent) => void;
  // Gives the path of the entry an arrow key moved to, which the list scrolls into view.
  onKeyDown: (e: KeyboardEvent) => string | undefined;
  onDragStart: (entry: ListEntry, e: DragEvent) => void;
}

// Every row holds a cell for each column of the table, made once; the hidden ones are
// taken out of the grid by the view's `data-hidden` (see the stylesheet), so showing or
// hiding a column touches no row. The texts are plain values: a row never changes.
const [, sizeColumn, typeColumn, modifiedColumn] = columnTable;
const cellClass = (col: (typeof columnTable)[number]) => `${col.cellClass} col-${col.id}`;
const sizeClass = cellClass(sizeColumn);
const typeClass = cellClass(typeColumn);
const modifiedClass = cellClass(modifiedColumn);

function Cells(props: { entry: ListEntry }) {
  const entry = props.entry;
  const kind = entry.kind;
  const name = entry.name;
  const size = sizeColumn.text(entry);
  const type = typeColumn.text(entry);
  const modified = modifiedColumn.text(entry);
  return (
    <>
      <span class="name">
        <EntryIcon kind={kind} />
        <bdi>{shownName(name)}</bdi>
      </span>
      <span class={sizeClass}>{size}</span>
      <span class={typeClass}>{type}</span>
      <span class={modifiedClass}>{modified}</span>
    </>
  );
}

// The height of a row when the stylesheet cannot be read (it sets `--row-h` on the view).
const DEFAULT_ROW_HEIGHT = 24;

export function FileList(props: FileListProps) {
  const pane = props.pane;
  const state = pane.state;
  const columns = props.columns;
  const rowEntries = new WeakMap<Element, ListEntry>();
  let view: HTMLDivElement | undefined;
  let list: HTMLDivElement | undefined;

  // The ".." row counts as the first row while there is a parent.
  const up = () => (state.parent !== null ? 1 : 0);
  const count = () => up() + state.entries.length;
  const { range, rowHeight, measure, scrolled } = createRowWindow({
    view: () => view,
    rows: () => list,
    heightVar: "--row-h",
    defaultRowHeight: DEFAULT_ROW_HEIGHT,
    count,
    overscan: OVERSCAN,
  });
  // The entries in the window, and the position of the first of them among the rows.
  const firstEntry = () => Math.max(0, range().first - up());
  const shown = createMemo(() => state.entries.slice(firstEntry(), Math.max(0, range().last - up())));
  const anchorAt = createMemo(() => {
    const anchor = state.anchor;
    return anchor === null ? -1 : state.entries.findIndex((e) => e.path === anchor);
  });
  // The anchor's entry while its row is outside the window.
  const kept = createMemo(() => {
    const at = anchorAt();
    if (at < 0) return null;
    const row = at + up();
    return row < range().first || row >= range().last ? state.entries[at] : null;
  });
  const rowId = (at: number) => `${props.side}-entry-${at}`;

  // A new listing of another folder starts at the top; one of the same folder keeps the
  // position, pulled back into range when the folder got shorter.
  let shownPath = state.path;
  createEffect(
    on(
      () => state.entries,
      () => {
        if (!view) return;
        if (state.path !== shownPath) view.scrollTop = 0;
        else view.scrollTop = clampedScroll(view.scrollTop, view.scrollHeight, view.clientHeight);
        shownPath = state.path;
        measure();
      },
      { defer: true },
    ),
  );
  createEffect(on(() => state.error, measure, { defer: true }));

  // The row an arrow key moved to (the anchor, or with Shift the range's moving end) is
  // scrolled just enough to show it below the sticky header, so a key never acts on a
  // row the user cannot see.
  const reveal = (path: string) => {
    const at = state.entries.findIndex((e) => e.path === path);
    if (at < 0 || !view || !list) return;
    const cover = view.querySelector<HTMLElement>(".row.head")?.offsetHeight ?? 0;
    const top = list.offsetTop + (at + up()) * rowHeight();
    const next = scrollToShow(view.scrollTop, view.clientHeight, top, rowHeight(), cover);
    if (next !== view.scrollTop) view.scrollTop = next;
  };

  const onDragStart = (e: DragEvent) => {
    const row = (e.target as Element | null)?.closest?.(".row");
    const entry = row ? rowEntries.get(row) : undefined;
    if (entry) props.onDragStart(entry, e);
  };

  // Focus that reaches the listbox (Tab, a press) never scrolls the list: the browser
  // would reveal the whole tall listbox, moving away from the rows the user was looking
  // at. The position at the focus is put back by the scroll that follows it, if any, in
  // the same frame.
  let keptScroll: { top: number; left: number } | null = null;
  const onListFocus = () => {
    if (!view) return;
    keptScroll = { top: view.scrollTop, left: view.scrollLeft };
    requestAnimationFrame(() => (keptScroll = null));
  };
  const onViewScroll = () => {
    if (keptScroll && view) {
      const { top, left } = keptScroll;
      keptScroll = null;
      if (view.scrollTop !== top || view.scrollLeft !== left) {
        view.scrollTop = top;
        view.scrollLeft = left;
      }
    }
    scrolled();
  };

  // Focus given to the view (a press on its empty part, or a caller's focus()) goes to
  // the listbox, the one element of the list that holds the focus.
  const onViewFocus = (e: FocusEvent) => {
    if (e.target === view) list?.focus({ preventScroll: true });
  };

  const row = (entry: ListEntry, at: Accessor<number>, style?: () => JSX.CSSProperties): JSX.Element => {
    const path = entry.path;
    return (
      <div
        ref={(el) => rowEntries.set(el, entry)}
        id={rowId(at())}
        class="row"
        classList={{ selected: pane.isSelected(path), kept: style !== undefined }}
        style={style?.()}
        role="option"
        aria-selected={pane.isSelected(path)}
        aria-setsize={count()}
        aria-posinset={at() + up() + 1}
        title={shownName(path)}
        draggable="true"
        onClick={(e) => props.onSelect(entry, e)}
        onDblClick={() => props.onOpen(entry)}
      >
        <Cells entry={entry} />
      </div>
    );
  };

  return (
    <div
      class="list-view"
      ref={view}
      tabIndex={-1}
      style={{ "--cols": columns.template(), "--row-min": `${columns.minRowWidth()}px` }}
      data-hidden={columnTable
        .filter((c) => !columns.isVisible(c.id))
        .map((c) => c.id)
        .join(" ")}
      onScroll={onViewScroll}
      onFocus={onViewFocus}
      // The list's keys are the listbox's own: a key pressed on "⋮" or in the column menu
      // (Return, Delete, …) must not open or delete the selected entries.
      onKeyDown={(e) => {
        if (e.target !== list && e.target !== view) return;
        const reached = props.onKeyDown(e);
        if (reached !== undefined) reveal(reached);
      }}
      onDragStart={onDragStart}
    >
      <ColumnHeader columns={columns} list={() => view} />
      <Show when={state.error}>
        <div class="pane-error">{state.error}</div>
      </Show>
      <div
        class="list"
        ref={list}
        tabIndex={0}
        role="listbox"
        onFocus={onListFocus}
        aria-multiselectable="true"
        aria-label={`${props.title} files`}
        aria-activedescendant={anchorAt() >= 0 ? rowId(anchorAt()) : undefined}
        style={{ height: `${count() * rowHeight()}px`, "padding-top": `${range().first * rowHeight()}px` }}
      >
        <Show when={up() === 1 && range().first === 0 && range().last > 0}>
          <div class="row up" role="option" aria-selected="false" aria-setsize={count()} aria-posinset={1} onDblClick={() => props.onUp()}>
            <span class="name">
              <EntryIcon kind="up" />
              ..
            </span>
            <span class={sizeClass} />
            <span class={typeClass} />
            <span class={modifiedClass} />
          </div>
        </Show>
        <For each={shown()}>
          {(entry, index) => {
            const at = createMemo(() => firstEntry() + index());
            return row(entry, at);
          }}
        </For>
        <Show when={kept()} keyed>
          {(entry) => row(entry, anchorAt, () => ({ top: `${(anchorAt() + up()) * rowHeight()}px` }))}
        </Show>
      </div>
      <Show when={state.entries.length === 0 && !state.loading && !state.error}>
        <div class="pane-empty small">Empty folder</div>
      </Show>
    </div>
  );
}
