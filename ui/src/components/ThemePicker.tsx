// The theme button and its list: hovering an option previews it, clicking one makes it
// current and stores it, closing any other way puts the current theme back.
import { For, Show, createSignal, onCleanup } from "solid-js";
import { applyTheme, storedTheme, themes, type Theme } from "../themes";

function Swatch(props: { theme: Theme }) {
  return (
    <span class="swatch" classList={{ system: props.theme.swatch === null }} aria-hidden="true">
      <Show when={props.theme.swatch}>
        {(colours) => <For each={colours()}>{(colour) => <span style={{ background: colour }} />}</For>}
      </Show>
    </span>
  );
}

export function ThemePicker() {
  const [current, setCurrent] = createSignal(storedTheme());
  const [open, setOpen] = createSignal(false);
  let root: HTMLDivElement | undefined;

  const close = () => {
    applyTheme(current(), false);
    setOpen(false);
  };
  const choose = (id: string) => {
    setCurrent(id);
    applyTheme(id);
    setOpen(false);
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
        type="button"
        class="theme-button"
        title="Theme"
        aria-haspopup="listbox"
        aria-expanded={open()}
        onClick={() => (open() ? close() : setOpen(true))}
      >
        ◐
      </button>
      <Show when={open()}>
        <ul class="theme-menu" role="listbox" aria-label="Theme" onMouseLeave={() => applyTheme(current(), false)}>
          <For each={themes}>
            {(theme, index) => (
              <>
                <li
                  role="option"
                  class="theme-option"
                  classList={{ current: theme.id === current() }}
                  aria-selected={theme.id === current()}
                  data-theme-id={theme.id}
                  onMouseEnter={() => applyTheme(theme.id, false)}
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
                  <li class="theme-sep" role="separator" />
                </Show>
              </>
            )}
          </For>
        </ul>
      </Show>
    </div>
  );
}
