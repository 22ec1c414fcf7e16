// The handle in the gap left of a column: dragging it left widens the column, and the
// width is saved once, when the drag ends.
import type { ColumnId, ColumnSettings } from "../stores/ColumnSettings";

export function ColumnResize(props: { columns: ColumnSettings; id: ColumnId }) {
  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const handle = e.currentTarget as HTMLElement;
    try {
      handle.setPointerCapture(e.pointerId);
    } catch {
      // The pointer is gone already; its next event ends the drag.
    }
    const startX = e.clientX;
    const startWidth = props.columns.startWidth(props.id);
    document.body.classList.add("col-resizing");
    const move = (m: PointerEvent) => props.columns.setWidth(props.id, startWidth - (m.clientX - startX));
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
      handle.removeEventListener("lostpointercapture", end);
      document.body.classList.remove("col-resizing");
      props.columns.commit();
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
    handle.addEventListener("lostpointercapture", end);
  };
  return (
    <span
      class="col-resize"
      title="Drag to resize. Double-click to reset."
      onPointerDown={onPointerDown}
      onClick={(e) => e.stopPropagation()}
      onDblClick={(e) => {
        e.stopPropagation();
        props.columns.resetWidth(props.id);
      }}
    />
  );
}
