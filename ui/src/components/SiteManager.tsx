// "Saved sites": the list of saved sites with its filter beside the form of the one being
// edited. It never calls a command: saving, deleting and connecting go through its props.
import { For, Show, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import { createStore } from "solid-js/store";
import type { Protocol, Site } from "../commands";
import { changeProtocol, protocolTag } from "../model/connectionRules";
import type { Confirm } from "../model/dialogRequest";
import {
  duplicateForm,
  formFrom,
  missingKeychainPassword,
  openingState,
  shownSites,
  siteDetails,
  stateAfterDelete,
  unsavedName,
  validateSite,
  type EditorState,
  type SiteManagerRequest,
  type SiteForm as SiteFormRecord,
} from "../model/siteForm";
import { KeyMark } from "./KeyMark";
import { SiteForm } from "./SiteForm";
import { rememberFocus } from "./focusReturn";

export interface SiteManagerProps {
  sites: Site[];
  initial: SiteManagerRequest | null;
  connected: boolean;
  currentRemote: string | null;
  currentLocal: string | null;
  onSave(site: Site, password: string): Promise<boolean>;
  onDelete(site: Site): Promise<boolean>;
  onConnect(site: Site, password: string): void;
  onClose(): void;
  // Whether the keychain holds the site's password.
  hasPassword(id: string): Promise<boolean>;
  confirm: Confirm;
}

export function SiteManager(props: SiteManagerProps) {
  const opening = openingState(props.sites, props.initial);
  const [filter, setFilter] = createSignal("");
  const [selectedId, setSelectedId] = createSignal(opening.selectedId);
  const [dirty, setDirty] = createSignal(opening.dirty);
  const [saving, setSaving] = createSignal(false);
  const [error, setError] = createSignal("");
  const [form, setForm] = createStore<SiteFormRecord>(opening.form);
  let filterField: HTMLInputElement | undefined;
  let passwordField: HTMLInputElement | undefined;
  let box: HTMLDivElement | undefined;
  // What the keychain says about the selected site; only the latest question counts.
  const [held, setHeld] = createSignal<boolean | undefined>(undefined);
  let keychainAsk = 0;
  const askKeychain = (id: string) => {
    const ask = ++keychainAsk;
    setHeld(id === "" ? false : undefined);
    if (id === "") return;
    props.hasPassword(id).then(
      (answer) => ask === keychainAsk && setHeld(answer),
      () => ask === keychainAsk && setHeld(false),
    );
  };
  askKeychain(opening.selectedId);
  let pressOnBackdrop = false;

  const selected = createMemo(() => props.sites.find((s) => s.id === selectedId()));
  const shown = createMemo(() => shownSites(props.sites, filter()));

  const enter = (state: EditorState) => {
    setSelectedId(state.selectedId);
    setForm(state.form);
    setDirty(state.dirty);
    askKeychain(state.selectedId);
  };

  // A save or a delete disables the button just pressed ("Save" with nothing unsaved,
  // "Delete" with no site left): the focus moves to the last action that still works.
  const keepFocusInBox = () => {
    const active = document.activeElement;
    if (!box || (active && box.contains(active) && !active.matches(":disabled"))) return;
    const buttons = [...box.querySelectorAll<HTMLButtonElement>(".modal-actions button, .sm-list-actions button")];
    (buttons.reverse().find((b) => !b.disabled) ?? filterField)?.focus();
  };

  const setField = <K extends keyof SiteFormRecord>(key: K, value: SiteFormRecord[K]) => {
    setForm(key, value as never);
    setDirty(true);
  };

  const discardOk = async () =>
    !dirty() || (await props.confirm("Discard unsaved changes?", "Your changes to this site haven't been saved.", "Discard", true));

  const select = async (id: string) => {
    if (id === selectedId()) return;
    if (!(await discardOk())) return;
    const site = props.sites.find((s) => s.id === id);
    enter({ selectedId: id, form: formFrom(site ?? null), dirty: false });
  };

  const close = async () => {
    if (await discardOk()) props.onClose();
  };

  const save = async (): Promise<Site | null> => {
    const record = validateSite({ ...form }, selectedId());
    if (typeof record === "string") {
      setError(record);
      return null;
    }
    const missing = missingKeychainPassword({ ...form }, held());
    if (missing !== null) {
      setError(missing);
      passwordField?.focus();
      return null;
    }
    setError("");
    setSaving(true);
    const ok = await props.onSave(record, form.password);
    setSaving(false);
    if (!ok) return null;
    enter({ selectedId: record.id, form: formFrom(record), dirty: false });
    keepFocusInBox();
    return record;
  };

  const duplicate = () => {
    const record = validateSite({ ...form }, selectedId());
    if (typeof record === "string") {
      setError(record);
      return;
    }
    enter({ selectedId: "", form: duplicateForm(record), dirty: true });
  };

  const remove = async () => {
    const site = selected();
    if (!site) return;
    const sure = await props.confirm(
      `Delete “${site.name}”?`,
      "This removes the saved site and any password saved for it in the keychain. Files on the server are not affected.",
      "Delete",
      true,
    );
    if (!sure || !(await props.onDelete(site))) return;
    enter(stateAfterDelete(shown(), site.id));
    keepFocusInBox();
  };

  const connect = async () => {
    const password = form.password;
    let site: Site | undefined | null = selected();
    if (dirty() || selectedId() === "") {
      site = await save();
      if (!site) return;
    }
    if (site) props.onConnect(site, password);
  };

  const connectRow = (site: Site) => {
    if (!props.connected && !dirty()) props.onConnect(site, "");
  };

  onCleanup(rememberFocus());
  onMount(() => filterField?.focus());

  return (
    <div
      class="modal-backdrop"
      onMouseDown={(e) => (pressOnBackdrop = e.target === e.currentTarget)}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressOnBackdrop) void close();
        pressOnBackdrop = false;
      }}
    >
      <div
        ref={box}
        class="modal site-manager"
        role="dialog"
        aria-modal="true"
        aria-label="Saved sites"
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.preventDefault();
          void close();
        }}
      >
        <div class="sm-head">
          <h2>Saved sites</h2>
          <button type="button" class="link" title="Close" onClick={() => void close()}>
            ✕
          </button>
        </div>
        <div class="sm-body">
          <div class="sm-list">
            <input
              ref={filterField}
              type="search"
              class="sm-filter"
              placeholder="Search sites"
              aria-label="Search sites"
              value={filter()}
              onInput={(e) => setFilter(e.currentTarget.value)}
            />
            <ul class="sm-sites">
              <Show when={selectedId() === ""}>
                <li class="sm-site selected">
                  <span class="sm-site-name">{unsavedName(form)}</span>
                  <span class="sm-site-detail">Not saved yet</span>
                </li>
              </Show>
              <For each={shown()}>
                {(site) => (
                  <li
                    class="sm-site"
                    classList={{ selected: site.id === selectedId() }}
                    title="Double-click to connect"
                    onClick={() => void select(site.id)}
                    onDblClick={() => connectRow(site)}
                  >
                    <span class="sm-site-name">{site.name}</span>
                    <span class="sm-site-detail">
                      <span class="proto">{protocolTag(site.protocol)}</span>
                      {siteDetails(site)}
                      <Show when={site.savePassword}>
                        <KeyMark />
                      </Show>
                    </span>
                  </li>
                )}
              </For>
              <Show when={props.sites.length === 0}>
                <li class="empty">No saved sites yet</li>
              </Show>
            </ul>
            <div class="sm-list-actions">
              <button type="button" disabled={selectedId() === ""} onClick={() => void select("")}>
                New
              </button>
              <button type="button" disabled={form.host.trim() === ""} onClick={duplicate}>
                Duplicate
              </button>
              <button type="button" class="danger" disabled={selectedId() === ""} onClick={() => void remove()}>
                Delete
              </button>
            </div>
          </div>
          <SiteForm
            form={form}
            selected={selected()}
            held={held()}
            passwordRef={(el) => (passwordField = el)}
            dirty={dirty()}
            saving={saving()}
            error={error()}
            connected={props.connected}
            currentRemote={props.currentRemote}
            currentLocal={props.currentLocal}
            onField={setField}
            onProtocol={(protocol: Protocol) => {
              setForm(changeProtocol({ ...form }, protocol));
              setDirty(true);
            }}
            onSave={() => void save()}
            onConnect={() => void connect()}
            onClose={() => void close()}
          />
        </div>
      </div>
    </div>
  );
}
