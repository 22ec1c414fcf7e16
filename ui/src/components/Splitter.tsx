// A focusable separator between two panels, moved with the pointer or the arrow keys.
import type { SplitterWiring } from "../model/splitter";

export interface SplitterProps extends SplitterWiring {
  dir: "col" | "row";
  label: string;
}

const STEP_KEYS = {
  col: { ArrowLeft: -1, ArrowRight: 1 },
  row: { ArrowUp: -1, ArrowDown: 1 },
} as const;

export function Splitter(props: SplitterProps) {
  const bodyClass = () => `split-${props.dir}`;

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const el = e.currentTarget as HTMLElement;
    try {
      el.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that is already gone: the drag ends with its next event.
    }
    document.body.classList.add(bodyClass());
    const move = (m: PointerEvent) => props.onDrag(props.dir === "col" ? m.clientX : m.clientY);
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      el.removeEventListener("pointermove", move);
      el.removeEventListener("pointerup", end);
      el.removeEventListener("pointercancel", end);
      el.removeEventListener("lostpointercapture", end);
      document.body.classList.remove("split-col", "split-row");
      props.onEnd();
    };
    el.addEventListener("pointermove", move);
    el.addEventListener("pointerup", end);
    el.addEventListener("pointercancel", end);
    el.addEventListener("lostpointercapture", end);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const steps: Record<string, -1 | 1> = STEP_KEYS[props.dir];
    if (e.key in steps) {
      e.preventDefault();
      props.onStep(steps[e.key], e.shiftKey);
    } else if (e.key === "Enter" || e.key === "Home") {
      e.preventDefault();
      props.onReset();
    }
  };

  return (
    <div
      class={`splitter ${props.dir}`}
      role="separator"
      tabindex="0"
      aria-label={props.label}
      aria-orientation={props.dir === "col" ? "vertical" : "horizontal"}
      aria-valuemin="0"
      aria-valuemax="100"
      aria-valuenow={Math.round(props.value)}
      title={`${props.label}. Drag to resize, double-click to reset.`}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
      onDblClick={() => props.onReset()}
    />
  );
}
