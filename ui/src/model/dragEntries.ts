// The drag data of entry rows between the two panes, and the window event that passes
// a drop from the other pane on to the shell.
export type Side = "local" | "remote";

export const ENTRIES_TYPE = "application/x-tarrow-entries";
// The page's own window event, not the native side's `transfer` progress event.
export const PANE_DROP_EVENT = "tarrow:transfer";

export interface DraggedEntries {
  from: Side;
  paths: string[];
}

// The dragged entries of a drop, or null when it carries none of this page's.
export function readDraggedEntries(text: string): DraggedEntries | null {
  if (!text) return null;
  try {
    return draggedEntriesOf(JSON.parse(text));
  } catch {
    return null;
  }
}

export function draggedEntriesOf(value: unknown): DraggedEntries | null {
  if (typeof value !== "object" || value === null) return null;
  const { from, paths } = value as Record<string, unknown>;
  if ((from !== "local" && from !== "remote") || !Array.isArray(paths)) return null;
  if (!paths.every((p): p is string => typeof p === "string")) return null;
  return { from, paths };
}
