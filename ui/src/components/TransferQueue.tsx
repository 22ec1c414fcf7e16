// The transfer queue panel: a header with the count and summary, then one row per
// transfer, newest first, each updated in place as its events arrive.
import { For, Show, createMemo } from "solid-js";
import { isRunning, transferBadge, transferStatus, type TransferRow } from "../app/transfers";
import { FlightProgress } from "./FlightProgress";
import { shownName } from "../displayName";

export interface TransferQueueProps {
  transfers: TransferRow[];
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
        <span class="tstat" title={row.state === "error" && row.message ? shownName(row.message) : undefined}>
          {transferStatus(row)}
        </span>
        <span>Server</span>
      </div>
    </div>
  );
}

export function TransferQueue(props: TransferQueueProps) {
  const running = createMemo(() => props.transfers.filter((row) => isRunning(row.state)).length);
  const summary = createMemo(() => {
    const n = running();
    if (n > 0) return `Flying ${n} ${n === 1 ? "item" : "items"}`;
    return props.transfers.length > 0 && props.transfers.every((row) => row.state === "done") ? "All delivered" : "";
  });
  return (
    <section class="queue" aria-label="Transfers">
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
