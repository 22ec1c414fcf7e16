// The nine themes and how one becomes current: one attribute on the root element and the
// window's colour scheme, so no component is rebuilt by a switch.
import { currentWindow, type WindowTheme } from "./shell";
import { readStored, writeStored } from "./storage";

// A theme's colours live in the stylesheet alone: its block there sets them on the root
// when the theme is current and on the theme's swatch in the picker.
export interface Theme {
  id: string;
  label: string;
  scheme: WindowTheme;
}

// The theme that follows the system, drawn in the picker as a diagonal split.
export const SYSTEM_THEME = "system";

export const THEME_KEY = "tarrow.theme";
export const DEFAULT_THEME = "rooftop";

export const themes: readonly Theme[] = [
  { id: "rooftop", label: "Rooftop", scheme: "dark" },
  { id: SYSTEM_THEME, label: "Match system", scheme: null },
  { id: "light", label: "Light", scheme: "light" },
  { id: "dark", label: "Dark", scheme: "dark" },
  { id: "midnight", label: "Midnight", scheme: "dark" },
  { id: "forest", label: "Forest", scheme: "dark" },
  { id: "dusk", label: "Dusk", scheme: "dark" },
  { id: "paper", label: "Paper", scheme: "light" },
  { id: "contrast", label: "High contrast", scheme: "dark" },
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
    if (theme.id === SYSTEM_THEME) root.removeAttribute("data-theme");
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
