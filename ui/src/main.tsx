import { render } from "solid-js/web";
import "./styles.css";
import { AppShell } from "./AppShell";
import { installDragRegions } from "./shell";
import { applyTheme, storedTheme } from "./themes";
import { setupMacTitleBar } from "./titlebar";

// The start-up bench reads these two marks to tell the page's script from its first render.
performance.mark("tarrow:script");
applyTheme(storedTheme(), false);
setupMacTitleBar();
// Presses on the marked brand, bar and strip move the window through the shell.
installDragRegions(document);
render(() => <AppShell />, document.getElementById("root")!);
performance.mark("tarrow:rendered");
