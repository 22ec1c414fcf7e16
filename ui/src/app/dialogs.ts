// The one dialog slot: every question the page puts to the user waits here, one at a
// time. A new question first settles the one shown as cancelled; each settles once.
import { createSignal, type Accessor } from "solid-js";

interface Settle {
  settled: boolean;
}

export interface PromptRequest extends Settle {
  kind: "prompt";
  title: string;
  ok: string;
  value: string;
  resolve: (answer: string | null) => void;
}

export interface ConfirmRequest extends Settle {
  kind: "confirm";
  title: string;
  ok: string;
  body: string;
  danger: boolean;
  resolve: (answer: boolean) => void;
}

export type DialogRequest = PromptRequest | ConfirmRequest;

// The two questions, as the flows and the site manager are handed them.
export type Prompt = (title: string, value?: string, ok?: string) => Promise<string | null>;
export type Confirm = (title: string, body: string, ok?: string, danger?: boolean) => Promise<boolean>;

export interface DialogSlot {
  request: Accessor<DialogRequest | null>;
  prompt: Prompt;
  confirm: Confirm;
  // The form was submitted: a prompt gives its field's text trimmed (null when blank).
  submit(request: DialogRequest, text?: string): void;
  // Cancel, Escape or the backdrop.
  cancel(request: DialogRequest): void;
}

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
