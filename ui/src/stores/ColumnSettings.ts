// One pane's column settings: widths and hidden columns, read once from web storage and
// saved on every change but the moves of a resize drag.
import { createSignal, untrack } from "solid-js";
import type { ListEntry } from "../commands";
import { formatDate, formatSize, typeLabel } from "../model/format";
import { isRecord, readStoredJson, writeStored } from "../storage";

export type ColumnId = "name" | "size" | "type" | "modified";

export interface Column {
  id: ColumnId;
  label: string;
  // Table width in pixels; the name column has none (it takes the rest, at least 120).
  width: number | null;
  cellClass: string;
  text: (entry: ListEntry) => string;
  hiddenByDefault: boolean;
}

export const NAME_MIN_WIDTH = 120;
export const COLUMN_GAP = 10;
// Row padding: 10 px left, 28 px right for the column-menu button.
export const ROW_PADDING = 38;
export const MIN_COLUMN_WIDTH = 50;
export const MAX_COLUMN_WIDTH = 600;

export const columnTable: readonly Column[] = [
  { id: "name", label: "Name", width: null, cellClass: "name", text: (e) => e.name, hiddenByDefault: false },
  {
    id: "size",
    label: "Size",
    width: 90,
    cellClass: "num",
    text: (e) => (e.kind === "dir" ? "" : formatSize(e.size)),
    hiddenByDefault: false,
  },
  { id: "type", label: "Type", width: 110, cellClass: "muted", text: typeLabel, hiddenByDefault: true },
  {
    id: "modified",
    label: "Modified",
    width: 150,
    cellClass: "date",
    text: (e) => formatDate(e.modified),
    hiddenByDefault: false,
  },
];

export interface ColumnRecord {
  widths: Partial<Record<ColumnId, number>>;
  hidden: ColumnId[];
}

export const COLUMN_KEYS = { local: "tarrow.columns.local", remote: "tarrow.columns.remote" } as const;

const defaultRecord = (): ColumnRecord => ({ widths: {}, hidden: ["type"] });
const isColumnId = (id: unknown): id is ColumnId => columnTable.some((c) => c.id === id);
export const clampWidth = (px: number) => Math.round(Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, px)));

export function readColumnRecord(stored: unknown): ColumnRecord {
  if (!isRecord(stored)) return defaultRecord();
  const widths: Partial<Record<ColumnId, number>> = {};
  if (isRecord(stored.widths)) {
    for (const [id, px] of Object.entries(stored.widths)) {
      // NaN cannot come from JSON, but a width must be a real number to be one.
      if (isColumnId(id) && typeof px === "number" && !Number.isNaN(px)) widths[id] = clampWidth(px);
    }
  }
  const hidden = Array.isArray(stored.hidden)
    ? stored.hidden.filter((id): id is ColumnId => isColumnId(id) && id !== "name")
    : defaultRecord().hidden;
  return { widths, hidden };
}

export interface ColumnSettings {
  visible(): Column[];
  isVisible(id: ColumnId): boolean;
  width(id: ColumnId): number;
  template(): string;
  minRowWidth(): number;
  startWidth(id: ColumnId): number;
  setWidth(id: ColumnId, px: number): void;
  commit(): void;
  resetWidth(id: ColumnId): void;
  toggle(id: ColumnId): void;
  reset(): void;
  record(): ColumnRecord;
}

const tableWidth = (id: ColumnId) => columnTable.find((c) => c.id === id)?.width ?? NAME_MIN_WIDTH;

export function createColumnSettings(key: string): ColumnSettings {
  const [record, setRecord] = createSignal<ColumnRecord>(readColumnRecord(readStoredJson(key)));
  const commit = () => writeStored(key, JSON.stringify({ widths: record().widths, hidden: record().hidden }));
  const widthIn = (r: ColumnRecord, id: ColumnId) => r.widths[id] ?? tableWidth(id);
  const visible = () => columnTable.filter((c) => !record().hidden.includes(c.id));
  return {
    visible,
    isVisible: (id) => !record().hidden.includes(id),
    width: (id) => widthIn(record(), id),
    template: () =>
      visible()
        .map((c) => (c.id === "name" ? `minmax(${NAME_MIN_WIDTH}px, 1fr)` : `${widthIn(record(), c.id)}px`))
        .join(" "),
    minRowWidth: () => {
      const shown = visible();
      const cells = shown.reduce((sum, c) => sum + (c.id === "name" ? NAME_MIN_WIDTH : widthIn(record(), c.id)), 0);
      return cells + COLUMN_GAP * Math.max(0, shown.length - 1) + ROW_PADDING;
    },
    startWidth: (id) => untrack(() => widthIn(record(), id)),
    setWidth: (id, px) => {
      if (id === "name" || Number.isNaN(px)) return;
      setRecord((r) => ({ ...r, widths: { ...r.widths, [id]: clampWidth(px) } }));
    },
    commit,
    resetWidth: (id) => {
      setRecord((r) => {
        const widths = { ...r.widths };
        delete widths[id];
        return { ...r, widths };
      });
      commit();
    },
    toggle: (id) => {
      if (id === "name") return;
      setRecord((r) => ({
        ...r,
        hidden: r.hidden.includes(id) ? r.hidden.filter((h) => h !== id) : [...r.hidden, id],
      }));
      commit();
    },
    reset: () => {
      setRecord(defaultRecord());
      commit();
    },
    record,
  };
}

export interface MenuPoint {
  x: number;
  y: number;
}

export interface ListBox {
  left: number;
  top: number;
  width: number;
  scrollLeft: number;
  scrollTop: number;
}

// The column menu's place.
const MENU_ROOM = 190;
const EDGE = 4;

// Where the menu opens for a pointer at (clientX, clientY): inside the list, at least
// 4 px from its left edge and 190 px from its right edge, and 4 px below the pointer.
export function columnMenuPosition(clientX: number, clientY: number, list: ListBox): MenuPoint {
  return {
    x: Math.max(EDGE, Math.min(clientX - list.left, list.width - MENU_ROOM)) + list.scrollLeft,
    y: clientY - list.top + EDGE + list.scrollTop,
  };
}

