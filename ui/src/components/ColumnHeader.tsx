// A pane's header row: the shown columns' labels with their resize handles, the "⋮"
// button, and the column menu that it and a right-click open.
import { For, Show, createSignal, onCleanup } from "solid-js";
import type { ColumnId, ColumnSettings } from "../stores/ColumnSettings";
import { ColumnMenu, type MenuPoint } from "./ColumnMenu";

function ResizeHandle(props: { columns: ColumnSettings; id: ColumnId }) {
  let startX = 0;
  let startWidth = 0;
  const end = (e: PointerEvent) => {
    const handle = e.currentTarget as HTMLElement;
    if (!handle.hasPointerCapture(e.pointerId)) return;
    handle.releasePointerCapture(e.pointerId);
    document.body.classList.remove("col-resizing");
    props.columns.commit();
  };
  return (
    <span
      class="col-resize"
      title="Drag to resize. Double-click to reset."
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.stopPropagation();
        e.currentTarget.setPointerCapture(e.pointerId);
        startX = e.clientX;
        startWidth = props.columns.startWidth(props.id);
        document.body.classList.add("col-resizing");
      }}
      onPointerMove={(e) => {
        if (!e.currentTarget.hasPointerCapture(e.pointerId)) return;
        props.columns.setWidth(props.id, startWidth - (e.clientX - startX));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onDblClick={() => props.columns.resetWidth(props.id)}
    />
  );
}

export function ColumnHeader(props: { columns: ColumnSettings; list: () => HTMLElement | undefined }) {
  const [menuAt, setMenuAt] = createSignal<MenuPoint | null>(null);
  let button: HTMLButtonElement | undefined;
  onCleanup(() => document.body.classList.remove("col-resizing"));

  // The menu's place in the list's scrolled content, near the pointer.
  const pointFor = (x: number, y: number): MenuPoint | null => {
    const list = props.list();
    if (!list) return null;
    const box = list.getBoundingClientRect();
    return {
      x: Math.max(4, Math.min(x - box.left, box.width - 190)) + list.scrollLeft,
      y: y - box.top + 4 + list.scrollTop,
    };
  };

  return (
    <>
      <div
        class="row head"
        title="Right-click to show or hide columns"
        onContextMenu={(e) => {
          e.preventDefault();
          setMenuAt(pointFor(e.clientX, e.clientY));
        }}
      >
        <For each={props.columns.visible()}>
          {(col) => (
            <span class={`col-head ${col.cellClass}`}>
              {col.label}
              <Show when={col.id !== "name"}>
                <ResizeHandle columns={props.columns} id={col.id} />
              </Show>
            </span>
          )}
        </For>
        <button
          ref={button}
          type="button"
          class="col-menu-btn"
          title="Show or hide columns"
          aria-haspopup="menu"
          aria-expanded={menuAt() !== null}
          onClick={(e) => setMenuAt(menuAt() ? null : pointFor(e.clientX, e.clientY))}
        >
          ⋮
        </button>
      </div>
      <Show when={menuAt()}>
        {(at) => <ColumnMenu columns={props.columns} at={at()} opener={() => button} onClose={() => setMenuAt(null)} />}
      </Show>
    </>
  );
}
