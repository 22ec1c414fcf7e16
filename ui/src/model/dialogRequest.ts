// The questions the page puts to the user, as the dialog slot holds them and the dialog
// shows them.
import type { Accessor } from "solid-js";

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
