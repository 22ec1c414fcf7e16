// A pane's header row: the shown columns' labels with their resize handles, the "⋮"
// button, and the column menu that it and a right-click open.
import { For, Show, createSignal } from "solid-js";
import { columnMenuPosition, type ColumnSettings, type MenuPoint } from "../stores/ColumnSettings";
import { ColumnMenu } from "./ColumnMenu";
import { ColumnResize } from "./ColumnResize";

export function ColumnHeader(props: { columns: ColumnSettings; list: () => HTMLElement | undefined }) {
  const [menuAt, setMenuAt] = createSignal<MenuPoint | null>(null);
  let button: HTMLButtonElement | undefined;
  const close = (refocus: boolean) => {
    setMenuAt(null);
    if (refocus) button?.focus({ preventScroll: true });
  };
  // A click from the keyboard (Space, Return) has no pointer: the menu opens below the button.
  const onButtonClick = (e: MouseEvent) => {
    if (menuAt()) return setMenuAt(null);
    if (e.detail === 0 && button) {
      const box = button.getBoundingClientRect();
      return setMenuAt(pointFor(box.left, box.bottom));
    }
    setMenuAt(pointFor(e.clientX, e.clientY));
  };

  const pointFor = (x: number, y: number): MenuPoint | null => {
    const list = props.list();
    if (!list) return null;
    const box = list.getBoundingClientRect();
    return columnMenuPosition(x, y, {
      left: box.left,
      top: box.top,
      width: box.width,
      scrollLeft: list.scrollLeft,
      scrollTop: list.scrollTop,
    });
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
                <ColumnResize columns={props.columns} id={col.id} />
              </Show>
            </span>
          )}
        </For>
        <button
          type="button"
          class="col-menu-btn"
          title="Show or hide columns"
          aria-haspopup="menu"
          aria-expanded={menuAt() !== null}
          ref={button}
          onClick={onButtonClick}
        >
          ⋮
        </button>
      </div>
      <Show when={menuAt()}>{(at) => <ColumnMenu columns={props.columns} at={at()} trigger={() => button} onClose={close} />}</Show>
    </>
  );
}
