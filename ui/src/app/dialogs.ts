// The one dialog slot: every question the page puts to the user waits here, one at a
// time. A new question first settles the one shown as cancelled; each settles once.
import { createComponent, createSignal, type Component, type JSX } from "solid-js";
import type { Confirm, DialogRequest, DialogSlot, Prompt } from "../model/dialogRequest";

export function createDialogSlot(): DialogSlot {
  const [request, setRequest] = createSignal<DialogRequest | null>(null);

  // The slot is emptied before the asker hears the answer.
  const settle = (req: DialogRequest, answer: string | boolean | null) => {
    if (req.settled) return;
    req.settled = true;
    if (request() === req) setRequest(null);
    if (req.kind === "prompt") req.resolve(answer as string | null);
    else req.resolve(answer as boolean);
  };
  const cancel = (req: DialogRequest) => settle(req, req.kind === "prompt" ? null : false);
  const open = (req: DialogRequest) => {
    const held = request();
    if (held) cancel(held);
    setRequest(req);
  };

  return {
    request,
    prompt: (title, value = "", ok = "OK") =>
      new Promise((resolve) => open({ kind: "prompt", title, ok, value, resolve, settled: false })),
    confirm: (title, body, ok = "OK", danger = false) =>
      new Promise((resolve) => open({ kind: "confirm", title, ok, body, danger, resolve, settled: false })),
    submit: (req, text = "") => {
      if (req.kind === "confirm") return settle(req, true);
      const trimmed = text.trim();
      settle(req, trimmed === "" ? null : trimmed);
    },
    cancel,
  };
}

// The page's one dialog host: the flows ask through `prompt` and `confirm`, and `View`
// shows the question waiting in the slot, drawn by the component the root hands in.
export interface DialogHost {
  prompt: Prompt;
  confirm: Confirm;
  View: () => JSX.Element;
}

export function createDialogHost(view: Component<{ slot: DialogSlot }>, slot: DialogSlot = createDialogSlot()): DialogHost {
  return {
    prompt: slot.prompt,
    confirm: slot.confirm,
    View: () => createComponent(view, { slot }),
  };
}
