// Display texts for sizes, dates and entry kinds, the same wherever they show.
import type { ListEntry } from "../commands";

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatSize(bytes: number): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  if (unit === 0) return `${value} B`;
  // Math.round rounds an exact half up, which is the rule for both precisions.
  const text = value < 10 ? (Math.round(value * 10) / 10).toFixed(1) : String(Math.round(value));
  return `${text} ${UNITS[unit]}`;
}

// One formatter for the page's life, in the user's locale and time zone.
const dateFormat = new Intl.DateTimeFormat(undefined, {
  year: "numeric",
  month: "short",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
});

export function formatDate(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return "";
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? "" : dateFormat.format(date);
}

export function typeLabel(entry: Pick<ListEntry, "kind" | "name">): string {
  if (entry.kind === "dir") return "Folder";
  if (entry.kind === "link") return "Link";
  const dot = entry.name.lastIndexOf(".");
  if (dot > 0 && dot < entry.name.length - 1) return `${entry.name.slice(dot + 1).toUpperCase()} file`;
  return "File";
}
