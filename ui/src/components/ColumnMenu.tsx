// The menu that shows and hides a pane's columns, placed inside the list's scrolled
// content. Its items are the menu's own children and take the focus themselves; the
// arrow keys move between them, and Escape or Tab gives the focus back to the "⋮" button.
import { For, onCleanup, onMount } from "solid-js";
import { menuKeyAction } from "../model/menuKeys";
import { columnTable, type ColumnSettings, type MenuPoint } from "../stores/ColumnSettings";

export interface ColumnMenuProps {
  columns: ColumnSettings;
  at: MenuPoint;
  // The button that toggles this menu; a press on it is its own business.
  trigger: () => HTMLElement | undefined;
  // Closes the menu; `refocus` gives the focus back to the trigger.
  onClose: (refocus: boolean) => void;
}

export function ColumnMenu(props: ColumnMenuProps) {
  let menu: HTMLDivElement | undefined;
  const items = () => (menu ? [...menu.querySelectorAll<HTMLElement>(":scope > [role^='menuitem']")] : []);

  // Any press outside closes the menu, except on its own "⋮", which toggles it itself.
  // Focus held by an item goes back to "⋮" rather than fall to the page; a press on
  // something that takes the focus moves it there afterwards.
  const onPress = (e: MouseEvent) => {
    const target = e.target as Node | null;
    if (!menu || (target && menu.contains(target)) || (target && props.trigger()?.contains(target))) return;
    props.onClose(menu.contains(document.activeElement));
  };
  const onDocumentKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") props.onClose(menu?.contains(document.activeElement) ?? false);
  };
  document.addEventListener("mousedown", onPress, true);
  document.addEventListener("keydown", onDocumentKey);
  onCleanup(() => {
    document.removeEventListener("mousedown", onPress, true);
    document.removeEventListener("keydown", onDocumentKey);
  });
  onMount(() => {
    const first = items().find((item) => item.getAttribute("aria-disabled") !== "true");
    first?.focus({ preventScroll: true });
  });

  const onKeyDown = (e: KeyboardEvent) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const action = menuKeyAction(e.key, at, list.length);
    if (!action) return;
    // The menu's keys are not the file list's: the list around it reads its keys too.
    e.stopPropagation();
    e.preventDefault();
    if (action.kind === "close") return props.onClose(true);
    if (action.kind === "move") list[action.to]?.focus({ preventScroll: true });
    else list[at]?.click();
  };

  const toggle = (id: (typeof columnTable)[number]["id"]) => {
    if (id !== "name") props.columns.toggle(id);
  };

  return (
    <div
      ref={menu}
      class="col-menu"
      role="menu"
      aria-label="Columns"
      style={{ left: `${props.at.x}px`, top: `${props.at.y}px` }}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={onKeyDown}
    >
      <div class="col-menu-title" aria-hidden="true">
        Columns
      </div>
      <For each={columnTable}>
        {(column) => (
          <div
            class="col-menu-item"
            classList={{ disabled: column.id === "name" }}
            role="menuitemcheckbox"
            tabIndex={-1}
            aria-checked={props.columns.isVisible(column.id)}
            aria-disabled={column.id === "name"}
            onClick={() => toggle(column.id)}
          >
            <span class="col-menu-check" aria-hidden="true" />
            {column.label}
          </div>
        )}
      </For>
      <div class="col-menu-sep" role="separator" />
      <button
        type="button"
        role="menuitem"
        tabIndex={-1}
        onClick={() => {
          props.columns.reset();
          props.onClose(true);
        }}
      >
        Reset columns
      </button>
    </div>
  );
}
