// The macOS title strip: only there does the page draw under the window's buttons. On
// every other system (this shell's GTK header bar included) the page keeps its grid.
import { currentWindow, inShell } from "./shell";

export function setupMacTitleBar(): void {
  if (!inShell() || !/mac/i.test(navigator.userAgent)) return;
  const root = document.documentElement;
  root.classList.add("mac-overlay");
  const follow = () =>
    currentWindow.isFullscreen().then(
      (full) => root.classList.toggle("fullscreen", full),
      () => undefined,
    );
  void follow();
  currentWindow.onResized(() => void follow()).catch(() => undefined);
}
