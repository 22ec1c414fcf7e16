// The nine themes and how one becomes current: one attribute on the root element and the
// window's colour scheme, so no component is rebuilt by a switch.
import { currentWindow, type WindowTheme } from "./shell";
import { readStored, writeStored } from "./storage";

export interface Theme {
  id: string;
  label: string;
  scheme: WindowTheme;
  // Background, a surface, the accent, as CSS colours (the default background is the
  // stylesheet's `--rooftop-bg`); none for `system`, drawn as a diagonal split.
  swatch: [string, string, string] | null;
}

export const THEME_KEY = "tarrow.theme";
export const DEFAULT_THEME = "rooftop";

export const themes: readonly Theme[] = [
  { id: "rooftop", label: "Rooftop", scheme: "dark", swatch: ["var(--rooftop-bg)", "#38424e", "#3fcf9a"] },
  { id: "system", label: "Match system", scheme: null, swatch: null },
  { id: "light", label: "Light", scheme: "light", swatch: ["#f5f6f8", "#ffffff", "#2563eb"] },
  { id: "dark", label: "Dark", scheme: "dark", swatch: ["#17191d", "#262a30", "#2f6fe4"] },
  { id: "midnight", label: "Midnight", scheme: "dark", swatch: ["#0b1220", "#17223a", "#22b8cf"] },
  { id: "forest", label: "Forest", scheme: "dark", swatch: ["#111813", "#1d2920", "#5cbf78"] },
  { id: "dusk", label: "Dusk", scheme: "dark", swatch: ["#16131f", "#252033", "#a78bfa"] },
  { id: "paper", label: "Paper", scheme: "light", swatch: ["#f4efe6", "#efe8db", "#8f521c"] },
  { id: "contrast", label: "High contrast", scheme: "dark", swatch: ["#000000", "#141414", "#ffd60a"] },
];

export function themeById(id: string | null): Theme {
  return themes.find((t) => t.id === id) ?? themes[0];
}

export function storedTheme(): string {
  return themeById(readStored(THEME_KEY)).id;
}

export function applyTheme(id: string, store = true): void {
  const theme = themeById(id);
  const root = globalThis.document?.documentElement;
  if (root) {
    if (theme.id === "system") root.removeAttribute("data-theme");
    else root.setAttribute("data-theme", theme.id);
  }
  if (store) writeStored(THEME_KEY, theme.id);
  // The window follows when it can; the page's look does not depend on it.
  try {
    currentWindow.setTheme(theme.scheme).catch(() => undefined);
  } catch {
    // No shell at all.
  }
}
