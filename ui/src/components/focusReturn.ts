// A dialog gives the focus back to the control that opened it, so closing one never
// leaves the keyboard on the page's body.

// Call when the dialog opens; the returned function, called when it closes, focuses the
// opener again if it is still on the page and can take the focus. A flow that moves the
// focus on afterwards (to the list it changed) simply takes it from there.
export function rememberFocus(doc: Document = document): () => void {
  const active = doc.activeElement;
  const opener = active instanceof HTMLElement && active !== doc.body ? active : null;
  return () => {
    if (!opener || !opener.isConnected || opener.matches(":disabled")) return;
    opener.focus();
  };
}
