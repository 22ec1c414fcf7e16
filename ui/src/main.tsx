import { render } from "solid-js/web";
import "@fontsource/bricolage-grotesque/latin-800.css";
import "./styles.css";
import { App } from "./App";

render(() => <App />, document.getElementById("root")!);
