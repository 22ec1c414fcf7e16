// A row of the transfer queue and what the queue shows of it: its badge, its status line
// and the summary beside the queue's heading.
import type { TransferDirection, TransferEvent } from "../commands";
import { formatSize } from "./format";
import { shownMessage } from "./displayName";

export interface TransferRow {
  id: number;
  direction: TransferDirection | null;
  name: string;
  to: string | null;
  state: TransferEvent["state"];
  transferred: number;
  total: number | null;
  current: string | null;
  message: string | null;
  rate: number | null;
}

export function isRunning(state: TransferRow["state"]): boolean {
  return state === "queued" || state === "active";
}

// A whole percentage, halves rounded up and capped at 100; null without a usable total.
export function percentOf(done: number, total: number | null | undefined): number | null {
  if (total === 0 || total === null || total === undefined) return null;
  return Math.min(100, Math.round((done / total) * 100));
}

const hasTotal = (row: TransferRow) => row.total !== null && row.total !== 0;

// The state badge and the status line of a row.
export function transferBadge(row: TransferRow): string {
  switch (row.state) {
    case "queued":
      return "Waiting";
    case "active":
      return hasTotal(row) ? `${percentOf(row.transferred, row.total)}%` : formatSize(row.transferred);
    case "done":
      return "Delivered";
    case "error":
      return "Failed";
    case "cancelled":
      return "Cancelled";
  }
}

export function transferStatus(row: TransferRow): string {
  switch (row.state) {
    case "queued":
      return "Queued behind other transfers";
    case "active": {
      const moved = hasTotal(row) ? `${formatSize(row.transferred)} of ${formatSize(row.total!)}` : formatSize(row.transferred);
      return row.rate !== null ? `${moved} · ${formatSize(row.rate)}/s` : moved;
    }
    case "done":
      return formatSize(row.transferred);
    case "error":
      return row.message ? shownMessage(row.message) : "The transfer failed";
    case "cancelled":
      return "Stopped before it finished";
  }
}

// The queue's summary beside its heading.
// Entries of a selection still to be queued count as flying: nothing is "All delivered"
// while some are left.
export function queueSummary(running: number, delivered: number, rows: number, unqueued = 0): string {
  const flying = running + unqueued;
  if (flying > 0) return `Flying ${flying} ${flying === 1 ? "item" : "items"}`;
  return rows > 0 && delivered === rows ? "All delivered" : "";
}
