import { render } from "solid-js/web";
import "@fontsource/bricolage-grotesque/latin-800.css";
import "./styles.css";
import { App } from "./App";
import { installDragRegions } from "./shell";

installDragRegions();
render(() => <App />, document.getElementById("root")!);
