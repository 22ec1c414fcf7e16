// The site manager's form column: the fields of one site, the password and its keychain
// box, the folders to open, the protocol's options and the action row.
import { For, Show, createEffect } from "solid-js";
import type { Protocol, Site } from "../commands";
import { protocolTable } from "../model/connectionRules";
import { shownName } from "../model/displayName";
import { defaultSiteName, passwordLabel, passwordPlaceholder, portOfField, statusText, type SiteForm as SiteFormRecord } from "../model/siteForm";

export interface SiteFormProps {
  form: SiteFormRecord;
  selected: Site | undefined;
  // The keychain holds a password for the selected site (undefined while asked).
  held: boolean | undefined;
  passwordRef?: (field: HTMLInputElement) => void;
  dirty: boolean;
  saving: boolean;
  error: string;
  connected: boolean;
  currentRemote: string | null;
  currentLocal: string | null;
  onField<K extends keyof SiteFormRecord>(key: K, value: SiteFormRecord[K]): void;
  onProtocol(protocol: Protocol): void;
  onSave(): void;
  onConnect(): void;
  onClose(): void;
}

const text = (value: string | null) => value ?? "";

export function SiteForm(props: SiteFormProps) {
  const f = () => props.form;
  const isSftp = () => f().protocol === "sftp";
  const label = () => passwordLabel(f());
  const saveDisabled = () => props.saving || (props.selected !== undefined && !props.dirty);
  const hostBlank = () => f().host.trim() === "";
  const connectDisabled = () => props.saving || props.connected || hostBlank();
  const onText = (key: "name" | "host" | "user" | "keyPath" | "password" | "remoteDir" | "localDir") => (e: InputEvent & { currentTarget: HTMLInputElement }) =>
    props.onField(key, e.currentTarget.value);
  const onCheck = (key: "savePassword" | "acceptInvalidCerts" | "passive") => (e: Event & { currentTarget: HTMLInputElement }) =>
    props.onField(key, e.currentTarget.checked);

  // The port field keeps what the user typed ("0", "-") even where it is no port: its
  // text is written only when the form's port changes to something the text does not say.
  let portField: HTMLInputElement | undefined;
  createEffect(() => {
    const port = f().port;
    if (!portField || Number.isNaN(port)) return;
    if (portOfField(portField.value, portField.validity.badInput) !== port) portField.value = port === 0 ? "" : String(port);
  });

  return (
    <form
      class="sm-form"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        if (!saveDisabled()) props.onSave();
      }}
    >
      <label class="wide">
        Name
        <input type="text" value={f().name} placeholder={defaultSiteName(f()) || "My server"} onInput={onText("name")} />
      </label>
      <label>
        Protocol
        <select value={f().protocol} onChange={(e) => props.onProtocol(e.currentTarget.value as Protocol)}>
          <For each={protocolTable}>
            {(row) => (
              <option value={row.id} selected={row.id === f().protocol}>
                {row.label}
              </option>
            )}
          </For>
        </select>
      </label>
      <div class="sm-row">
        <label class="grow">
          Host
          <input
            type="text"
            value={f().host}
            placeholder={isSftp() ? "sftp.example.com" : "ftp.example.com"}
            autocapitalize="off"
            autocorrect="off"
            spellcheck={false}
            onInput={onText("host")}
          />
        </label>
        <label class="port">
          Port
          <input
            ref={portField}
            type="number"
            min={1}
            max={65535}
            onInput={(e) => props.onField("port", portOfField(e.currentTarget.value, e.currentTarget.validity.badInput))}
          />
        </label>
      </div>
      <label>
        User
        <input
          type="text"
          value={f().user}
          placeholder={isSftp() ? "username" : "anonymous"}
          autocapitalize="off"
          autocorrect="off"
          spellcheck={false}
          onInput={onText("user")}
        />
      </label>
      <Show when={isSftp()}>
        <label title="Leave key file and password empty to use your SSH agent.">
          Key file
          <input
            type="text"
            value={text(f().keyPath)}
            placeholder="optional, ~/.ssh/id_ed25519"
            autocapitalize="off"
            autocorrect="off"
            spellcheck={false}
            onInput={onText("keyPath")}
          />
        </label>
      </Show>
      <label>
        {label()}
        <input
          ref={(el) => props.passwordRef?.(el)}
          type="password"
          value={f().password}
          placeholder={passwordPlaceholder(f(), props.held)}
          autocomplete="off"
          onInput={onText("password")}
        />
      </label>
      <label class="check">
        <input type="checkbox" checked={f().savePassword} onChange={onCheck("savePassword")} />
        {`Save ${label().toLowerCase()} in the system keychain`}
      </label>
      <fieldset>
        <legend>Open these folders after connecting (optional)</legend>
        <label>
          Server folder
          <span class="sm-row">
            <input type="text" class="grow" value={text(f().remoteDir)} placeholder="Login folder" onInput={onText("remoteDir")} />
            <Show when={props.currentRemote}>
              {(folder) => (
                <button type="button" class="use-current" title={shownName(folder())} onClick={() => props.onField("remoteDir", folder())}>
                  Use current
                </button>
              )}
            </Show>
          </span>
        </label>
        <label>
          Local folder
          <span class="sm-row">
            <input type="text" class="grow" value={text(f().localDir)} placeholder="Unchanged" onInput={onText("localDir")} />
            <Show when={props.currentLocal}>
              {(folder) => (
                <button type="button" class="use-current" title={shownName(folder())} onClick={() => props.onField("localDir", folder())}>
                  Use current
                </button>
              )}
            </Show>
          </span>
        </label>
      </fieldset>
      <Show when={f().protocol === "ftps"}>
        <label class="check" title="Accept self-signed or mismatched certificates">
          <input type="checkbox" checked={f().acceptInvalidCerts} onChange={onCheck("acceptInvalidCerts")} />
          Trust any certificate (self-signed servers)
        </label>
      </Show>
      <Show when={!isSftp()}>
        <label class="check" title="Passive mode works through most firewalls and NAT">
          <input type="checkbox" checked={f().passive} onChange={onCheck("passive")} />
          Passive mode
        </label>
      </Show>
      <Show when={props.error !== ""}>
        <p class="sm-error" role="alert">
          {props.error}
        </p>
      </Show>
      <div class="modal-actions">
        <span class="sm-status">{statusText(props.dirty, props.selected)}</span>
        <button type="button" onClick={() => props.onClose()}>
          Close
        </button>
        <button type="submit" disabled={saveDisabled()}>
          Save
        </button>
        <button
          type="button"
          class="primary"
          disabled={connectDisabled()}
          title={props.connected ? "Disconnect first" : "Save changes and connect"}
          onClick={() => props.onConnect()}
        >
          Connect
        </button>
      </div>
    </form>
  );
}
