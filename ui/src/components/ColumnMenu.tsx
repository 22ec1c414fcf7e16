// The menu that shows and hides a pane's columns, placed inside the list's scrolled content.
import { For, onCleanup } from "solid-js";
import { columnTable, type ColumnSettings, type MenuPoint } from "../stores/ColumnSettings";

export interface ColumnMenuProps {
  columns: ColumnSettings;
  at: MenuPoint;
  onClose: () => void;
}

export function ColumnMenu(props: ColumnMenuProps) {
  let menu: HTMLDivElement | undefined;
  // Any press outside closes the menu, except on the "⋮" button, which toggles it itself.
  const onPress = (e: MouseEvent) => {
    const target = e.target as Element | null;
    if (!menu || menu.contains(target) || target?.closest?.(".col-menu-btn")) return;
    props.onClose();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") props.onClose();
  };
  document.addEventListener("mousedown", onPress, true);
  document.addEventListener("keydown", onKey);
  onCleanup(() => {
    document.removeEventListener("mousedown", onPress, true);
    document.removeEventListener("keydown", onKey);
  });

  return (
    <div
      ref={menu}
      class="col-menu"
      role="menu"
      style={{ left: `${props.at.x}px`, top: `${props.at.y}px` }}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div class="col-menu-title">Columns</div>
      <For each={columnTable}>
        {(column) => (
          <label
            class="col-menu-item"
            classList={{ disabled: column.id === "name" }}
            role="menuitemcheckbox"
            aria-checked={props.columns.isVisible(column.id)}
            aria-disabled={column.id === "name"}
          >
            <input
              type="checkbox"
              checked={props.columns.isVisible(column.id)}
              disabled={column.id === "name"}
              onChange={() => props.columns.toggle(column.id)}
            />
            {column.label}
          </label>
        )}
      </For>
      <div class="col-menu-sep" role="separator" />
      <button
        type="button"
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
