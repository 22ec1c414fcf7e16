// Shows the dialog slot's request: a backdrop over the whole window holding the form.
import { Show, createUniqueId, onCleanup, onMount } from "solid-js";
import { rememberFocus } from "./focusReturn";
import { holdTab } from "./focusTrap";
import { holdEarlierKeyPresses } from "./keyPressGate";
import type { DialogRequest, DialogSlot } from "../model/dialogRequest";

function DialogBox(props: { slot: DialogSlot; request: DialogRequest }) {
  let field: HTMLInputElement | undefined;
  let okButton: HTMLButtonElement | undefined;
  let form: HTMLFormElement | undefined;
  // A click counts for the backdrop only when it also began there, so a press in the
  // form released outside it does not cancel.
  let pressOnBackdrop = false;
  const req = props.request;
  const titleId = createUniqueId();

  onCleanup(rememberFocus());
  // The key press that asked the question (Return on a row, Delete, F2) must not answer
  // it: its keypress, repeat or release lands on the button focused below.
  onCleanup(holdEarlierKeyPresses());
  onMount(() => {
    if (form) onCleanup(holdTab(form));
    if (field) {
      field.focus();
      field.select();
    } else {
      okButton?.focus();
    }
  });

  return (
    // The backdrop is the dialog: a form cannot take the dialog role itself.
    <div
      class="modal-backdrop"
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      onMouseDown={(e) => (pressOnBackdrop = e.target === e.currentTarget)}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressOnBackdrop) props.slot.cancel(req);
        pressOnBackdrop = false;
      }}
    >
      <form
        ref={form}
        class="modal"
        onSubmit={(e) => {
          e.preventDefault();
          props.slot.submit(req, field?.value);
        }}
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.preventDefault();
          e.stopPropagation();
          props.slot.cancel(req);
        }}
      >
        <h2 id={titleId}>{req.title}</h2>
        {req.kind === "prompt" ? (
          <input ref={field} type="text" value={req.value} aria-label={req.title} autocapitalize="off" />
        ) : (
          <p>{req.body}</p>
        )}
        <div class="modal-actions">
          <button type="button" onClick={() => props.slot.cancel(req)}>
            Cancel
          </button>
          <button
            ref={okButton}
            type="submit"
            class="primary"
            classList={{ danger: req.kind === "confirm" && req.danger }}
          >
            {req.ok}
          </button>
        </div>
      </form>
    </div>
  );
}

export function DialogHostView(props: { slot: DialogSlot }) {
  return (
    <Show when={props.slot.request()} keyed>
      {(request) => <DialogBox slot={props.slot} request={request} />}
    </Show>
  );
}
