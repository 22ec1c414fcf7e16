// The transfer queue panel: a header with the count and summary, then one row per
// transfer, newest first (the store keeps them oldest first), each updated in place as
// its events arrive. Rows have one fixed height and only those in view and a few around
// them are in the document, so a long queue costs a frame no more than a short one.
import { For, Show, createMemo } from "solid-js";
import { isRunning, queueSummary, transferBadge, transferStatus, type TransferRow } from "../model/transferRow";
import { createRowWindow } from "./createRowWindow";
import { FlightProgress } from "./FlightProgress";
import { shownMessage, shownName } from "../model/displayName";

// The row height when the stylesheet cannot be read (it sets `--transfer-h` on the list).
const DEFAULT_ROW_HEIGHT = 82;
const OVERSCAN = 4;

export interface TransferQueueProps {
  // Oldest first; shown newest first.
  transfers: TransferRow[];
  // How many rows are waiting or active, and how many are done: kept by the store, so an
  // event costs the same however many rows there are.
  running: number;
  delivered: number;
  // Entries of selections still to be queued: they count as flying.
  unqueued: number;
  onCancel(id: number): void;
  onClearFinished(): void;
}

function TransferItem(props: { row: TransferRow; onCancel(id: number): void }) {
  const row = props.row;
  return (
    <div class={`transfer ${row.state}`}>
      <div class="t-top">
        <span class="tname" title={shownName(row.current ?? row.name)}>
          <bdi>{shownName(row.name)}</bdi>
          <Show when={row.to !== null}>
            <span class="tdest">
              {" → "}
              <bdi>{shownName(row.to ?? "")}</bdi>
            </span>
          </Show>
        </span>
        <span class="tbadge">{transferBadge(row)}</span>
        <Show when={isRunning(row.state)}>
          <button type="button" class="link" onClick={() => props.onCancel(row.id)}>
            Cancel
          </button>
        </Show>
      </div>
      <FlightProgress row={row} />
      <div class="t-meta">
        <span>This computer</span>
        <span class="tstat" title={row.state === "error" && row.message ? shownMessage(row.message) : undefined}>
          {transferStatus(row)}
        </span>
        <span>Server</span>
      </div>
    </div>
  );
}

export function TransferQueue(props: TransferQueueProps) {
  const flying = () => props.running + props.unqueued;
  const summary = createMemo(() => queueSummary(props.running, props.delivered, props.transfers.length, props.unqueued));

  let list: HTMLDivElement | undefined;
  const { range, rowHeight, measure } = createRowWindow({
    view: () => list,
    heightVar: "--transfer-h",
    defaultRowHeight: DEFAULT_ROW_HEIGHT,
    count: () => props.transfers.length,
    overscan: OVERSCAN,
  });
  // Reads only the rows of the window, newest first: an event that changes a row's fields
  // leaves it alone.
  const shown = createMemo(() => {
    const rows = props.transfers;
    const { first, last } = range();
    const newest = rows.length - 1;
    const out: TransferRow[] = [];
    for (let at = first; at < last && at <= newest; at++) out.push(rows[newest - at]);
    return out;
  });
  return (
    <section class="queue" aria-label="Transfers">
      <div class="queue-head">
        <div>
          Transfers
          <Show when={flying() > 0}>
            <span class="badge">{flying()}</span>
          </Show>
          <Show when={summary() !== ""}>
            <span class="queue-sub">{summary()}</span>
          </Show>
        </div>
        <button type="button" disabled={props.transfers.length === 0} onClick={() => props.onClearFinished()}>
          Clear finished
        </button>
      </div>
      <div class="queue-list" ref={list} onScroll={measure}>
        <Show when={props.transfers.length > 0} fallback={<div class="pane-empty small">No transfers yet</div>}>
          <div
            class="queue-rows"
            style={{
              height: `${props.transfers.length * rowHeight()}px`,
              "padding-top": `${range().first * rowHeight()}px`,
            }}
          >
            <For each={shown()}>{(row) => <TransferItem row={row} onCancel={props.onCancel} />}</For>
          </div>
        </Show>
      </div>
    </section>
  );
}
