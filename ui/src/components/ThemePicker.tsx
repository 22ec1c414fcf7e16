// The theme button and its list: hovering an option or reaching it with the arrow keys
// previews it, clicking it or pressing Return makes it current and stores it, closing any
// other way puts the current theme back. The list opens inside the window wherever the
// button sits (the connection bar can wrap it onto a row of its own).
import { For, Show, createSignal, createUniqueId, onCleanup } from "solid-js";
import { applyTheme, storedTheme, SYSTEM_THEME, themes, type Theme } from "../themes";
import { menuPlacement, stepOption } from "../model/menuPlacement";

// The theme's background, a surface and its accent, from the stylesheet's tokens for it.
function Swatch(props: { theme: Theme }) {
  const system = () => props.theme.id === SYSTEM_THEME;
  return (
    <span class="swatch" classList={{ system: system() }} data-swatch={props.theme.id} aria-hidden="true">
      <Show when={!system()}>
        <span />
        <span />
        <span />
      </Show>
    </span>
  );
}

export function ThemePicker() {
  const [current, setCurrent] = createSignal(storedTheme());
  const [open, setOpen] = createSignal(false);
  // The option the arrow keys have reached; the list announces it as its active one.
  const [active, setActive] = createSignal(current());
  const [place, setPlace] = createSignal<{ left: number; top: number } | null>(null);
  const idBase = createUniqueId();
  const optionId = (id: string) => `${idBase}-${id}`;
  let root: HTMLDivElement | undefined;
  let button: HTMLButtonElement | undefined;
  let list: HTMLUListElement | undefined;

  const close = (refocus = false) => {
    applyTheme(current(), false);
    setOpen(false);
    if (refocus) button?.focus();
  };
  const choose = (id: string) => {
    setCurrent(id);
    applyTheme(id);
    setOpen(false);
    button?.focus();
  };
  const openList = () => {
    setActive(current());
    setPlace(null);
    setOpen(true);
    if (!list || !button) return;
    const b = button.getBoundingClientRect();
    const m = list.getBoundingClientRect();
    setPlace(menuPlacement(b, { width: m.width, height: m.height }, { width: window.innerWidth, height: window.innerHeight }));
    list.focus();
  };
  const reach = (id: string) => {
    setActive(id);
    applyTheme(id, false);
    document.getElementById(optionId(id))?.scrollIntoView({ block: "nearest" });
  };

  const ids = themes.map((t) => t.id);
  const onListKey = (e: KeyboardEvent) => {
    switch (e.key) {
      case "ArrowDown":
      case "ArrowUp":
      case "Home":
      case "End": {
        e.preventDefault();
        const step = e.key === "ArrowDown" ? 1 : e.key === "ArrowUp" ? -1 : e.key === "Home" ? -Infinity : Infinity;
        reach(stepOption(ids, active(), step));
        return;
      }
      case "Enter":
      case " ":
        e.preventDefault();
        choose(active());
        return;
      case "Escape":
        e.preventDefault();
        e.stopPropagation();
        close(true);
        return;
      case "Tab":
        close();
        return;
    }
  };
  const onButtonKey = (e: KeyboardEvent) => {
    if ((e.key === "ArrowDown" || e.key === "ArrowUp") && !open()) {
      e.preventDefault();
      openList();
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" && open()) close();
  };
  const onPress = (e: MouseEvent) => {
    if (open() && root && !root.contains(e.target as Node)) close();
  };
  document.addEventListener("keydown", onKey);
  document.addEventListener("mousedown", onPress, true);
  onCleanup(() => {
    document.removeEventListener("keydown", onKey);
    document.removeEventListener("mousedown", onPress, true);
  });

  return (
    <div class="theme-picker" ref={root}>
      <button
        ref={button}
        type="button"
        class="theme-button"
        title="Theme"
        aria-label="Theme"
        aria-haspopup="listbox"
        aria-expanded={open()}
        onClick={() => (open() ? close(true) : openList())}
        onKeyDown={onButtonKey}
      >
        ◐
      </button>
      <Show when={open()}>
        <ul
          ref={list}
          class="theme-menu"
          role="listbox"
          aria-label="Theme"
          tabIndex={-1}
          aria-activedescendant={optionId(active())}
          style={place() ? { left: `${place()!.left}px`, top: `${place()!.top}px` } : { visibility: "hidden" }}
          onKeyDown={onListKey}
          onMouseLeave={() => applyTheme(current(), false)}
        >
          <For each={themes}>
            {(theme, index) => (
              <>
                <li
                  id={optionId(theme.id)}
                  role="option"
                  class="theme-option"
                  classList={{ current: theme.id === current(), active: theme.id === active() }}
                  aria-selected={theme.id === current()}
                  data-theme-id={theme.id}
                  onMouseEnter={() => {
                    setActive(theme.id);
                    applyTheme(theme.id, false);
                  }}
                  onClick={() => choose(theme.id)}
                >
                  <Swatch theme={theme} />
                  <span class="theme-label">{theme.label}</span>
                  <Show when={theme.id === current()}>
                    <span class="check" aria-hidden="true">
                      ✓
                    </span>
                  </Show>
                </li>
                <Show when={index() < 2}>
                  <li class="theme-sep" aria-hidden="true" />
                </Show>
              </>
            )}
          </For>
        </ul>
      </Show>
    </div>
  );
}
