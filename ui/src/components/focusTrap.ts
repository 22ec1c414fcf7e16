// An open question holds the keyboard: Tab and Shift+Tab go round its own controls and
// never reach the page behind it, wherever the focus was when the key came (a click on
// the question's text leaves it on the body).
import { nextTabStop } from "../model/tabStops";

const TABBABLE = "button, input, select, textarea, a[href], [tabindex]";

function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.matches(":disabled") && el.getClientRects().length > 0,
  );
}

// Call when the box is shown; the returned function, called when it goes, lets Tab go.
export function holdTab(box: HTMLElement, doc: Document = document): () => void {
  const onKeyDown = (e: KeyboardEvent) => {
    // Shift+Tab comes as the key "Unidentified" from some X keyboards (ISO_Left_Tab).
    if ((e.key !== "Tab" && e.keyCode !== 9) || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    const stops = tabStops(box);
    const next = nextTabStop(stops.length, stops.indexOf(doc.activeElement as HTMLElement), e.shiftKey);
    if (next !== null) stops[next].focus();
  };
  doc.addEventListener("keydown", onKeyDown, true);
  return () => doc.removeEventListener("keydown", onKeyDown, true);
}
