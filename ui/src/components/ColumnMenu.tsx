// The menu that shows or hides a pane's columns; it stays open while boxes change.
import { For, onCleanup, onMount } from "solid-js";
import { columnTable, type ColumnSettings } from "../stores/ColumnSettings";

export interface MenuPoint {
  x: number;
  y: number;
}

export function ColumnMenu(props: {
  columns: ColumnSettings;
  at: MenuPoint;
  opener: () => HTMLElement | undefined;
  onClose: () => void;
}) {
  let menu: HTMLDivElement | undefined;
  onMount(() => {
    // A press on the opener is its own business: it toggles the menu itself.
    const onPress = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (!target || menu?.contains(target) || props.opener()?.contains(target)) return;
      props.onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") props.onClose();
    };
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("keydown", onKey, true);
    onCleanup(() => {
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("keydown", onKey, true);
    });
  });

  return (
    <div class="col-menu" role="menu" ref={menu} style={{ left: `${props.at.x}px`, top: `${props.at.y}px` }}>
      <div class="col-menu-title">Columns</div>
      <For each={columnTable}>
        {(col) => (
          <label class="col-menu-item" classList={{ disabled: col.id === "name" }} role="menuitemcheckbox" aria-checked={props.columns.isVisible(col.id)}>
            <input
              type="checkbox"
              checked={props.columns.isVisible(col.id)}
              disabled={col.id === "name"}
              onChange={() => props.columns.toggle(col.id)}
            />
            {col.label}
          </label>
        )}
      </For>
      <div class="col-menu-sep" role="separator" />
      <button
        type="button"
        class="col-menu-reset"
        onClick={() => {
          props.columns.reset();
          props.onClose();
        }}
      >
        Reset columns
      </button>
    </div>
  );
}
