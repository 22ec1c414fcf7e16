// The log: every line as text, its time of day, always scrolled to the newest line.
import { For, createEffect, on } from "solid-js";
import type { LogLine } from "../model/logLine";

const timeOfDay = new Intl.DateTimeFormat(undefined, { timeStyle: "medium" });

export function LogPanel(props: { lines: LogLine[] }) {
  let list: HTMLDivElement | undefined;
  // Any change of the rows, also a trim that keeps the count, brings the end into view.
  createEffect(
    on(
      () => [props.lines.length, props.lines[0]?.id],
      () => {
        if (list) list.scrollTop = list.scrollHeight;
      },
    ),
  );
  return (
    <section class="log" aria-label="Log">
      <div class="queue-head">
        <span>Log</span>
      </div>
      {/* Reachable with Tab, so its lines can be scrolled from the keyboard. */}
      <div class="log-list" ref={list} role="log" aria-label="Log lines" tabIndex={0}>
        <For each={props.lines}>
          {(line) => (
            <div class={`log-line ${line.kind}`}>
              <time datetime={new Date(line.time).toISOString()}>{timeOfDay.format(line.time)}</time> {line.text}
            </div>
          )}
        </For>
      </div>
    </section>
  );
}
