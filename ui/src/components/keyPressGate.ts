// A question must not be answered by the key press that opened it: Return on a row that
// starts a transfer, or Delete, would otherwise reach the question's focused button as the
// same press's keypress, its auto-repeat or its keyup, and press it unseen. A gate made
// when a question is shown admits only the events of key presses that began after it.

export interface KeyEventLike {
  type: string;
  key: string;
  repeat: boolean;
}

export interface KeyPressGate {
  // Whether the event belongs to a key press that began while the gate was there.
  admits(event: KeyEventLike): boolean;
}

export function createKeyPressGate(): KeyPressGate {
  // Keys whose press the gate saw begin, until their release.
  const down = new Set<string>();
  return {
    admits(event) {
      switch (event.type) {
        case "keydown":
          // A repeat of a key held since before the gate is the old press going on.
          if (event.repeat && !down.has(event.key)) return false;
          down.add(event.key);
          return true;
        case "keypress":
          return down.has(event.key);
        case "keyup":
          return down.delete(event.key);
        default:
          return true;
      }
    },
  };
}

// Holds back, while the returned function has not been called, every key event in `root`
// of a press that began before: its default action and every handler after the capture.
export function holdEarlierKeyPresses(root: Window | HTMLElement = window): () => void {
  const gate = createKeyPressGate();
  const screen = (event: Event) => {
    if (gate.admits(event as KeyboardEvent)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const types = ["keydown", "keypress", "keyup"] as const;
  for (const type of types) root.addEventListener(type, screen, true);
  return () => {
    for (const type of types) root.removeEventListener(type, screen, true);
  };
}
