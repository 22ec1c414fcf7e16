// The transfer queue panel: a header with the count and summary, then one row per
// transfer, newest first, each updated in place as its events arrive.
import { For, Show, createMemo } from "solid-js";
import { isRunning, queueSummary, transferBadge, transferStatus, type TransferRow } from "../app/transfers";
import { FlightProgress } from "./FlightProgress";

export interface TransferQueueProps {
  transfers: TransferRow[];
  // How many rows are waiting or active, and how many are done: kept by the store, so an
  // event costs the same however many rows there are.
  running: number;
  delivered: number;
  onCancel(id: number): void;
  onClearFinished(): void;
}

function TransferItem(props: { row: TransferRow; onCancel(id: number): void }) {
  const row = props.row;
  return (
    <div class={`transfer ${row.state}`}>
      <div class="t-top">
        <span class="tname" title={row.current ?? row.name}>
          {row.name}
          <Show when={row.to !== null}>
            <span class="tdest">
              {" → "}
              {row.to}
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
      <FlightProgress t={row} />
      <div class="t-meta">
        <span>This computer</span>
        <span class="tstat" title={row.state === "error" && row.message ? row.message : undefined}>
          {transferStatus(row)}
        </span>
        <span>Server</span>
      </div>
    </div>
  );
}

export function TransferQueue(props: TransferQueueProps) {
  const running = () => props.running;
  const summary = createMemo(() => queueSummary(props.running, props.delivered, props.transfers.length));
  return (
    <section class="queue">
      <div class="queue-head">
        <div>
          Transfers
          <Show when={running() > 0}>
            <span class="badge">{running()}</span>
          </Show>
          <Show when={summary() !== ""}>
            <span class="queue-sub">{summary()}</span>
          </Show>
        </div>
        <button type="button" disabled={props.transfers.length === 0} onClick={() => props.onClearFinished()}>
          Clear finished
        </button>
      </div>
      <div class="queue-list">
        <For each={props.transfers} fallback={<div class="pane-empty small">No transfers yet</div>}>
          {(row) => <TransferItem row={row} onCancel={props.onCancel} />}
        </For>
      </div>
    </section>
  );
}
