// The connection bar across the top of the window: saved sites, the quick-connect
// fields, connect and disconnect, the site manager's buttons, the theme picker.
import { For, Show, createMemo, createSignal } from "solid-js";
import type { ConnParams, Protocol, Site } from "../commands";
import {
  connectParams,
  defaultForm,
  matchingSite,
  pickedForm,
  portFromField,
  portSubmittable,
  savedPasswordInUse,
  siteEditorOption,
  type ConnectForm,
} from "../model/connectForm";
import { changeProtocol, nameOrder, protocolTable } from "../model/connectionRules";
import type { SiteManagerRequest } from "../model/siteForm";
import { DRAG_REGION_ATTR } from "../shell";
import { Brand } from "./Brand";
import { ThemePicker } from "./ThemePicker";

export interface ConnectBarHandle {
  pickSite(id: string): void;
}

export interface ConnectBarProps {
  connected: boolean;
  connecting: boolean;
  sites: Site[];
  onConnect: (params: ConnParams, site: Site | undefined) => void;
  onDisconnect: () => void;
  onManageSites: (option: SiteManagerRequest) => void;
  ref?: (handle: ConnectBarHandle) => void;
}

const dragRegion = { [DRAG_REGION_ATTR]: "" };

export function ConnectBar(props: ConnectBarProps) {
  const [form, setForm] = createSignal<ConnectForm>(defaultForm());
  // The port field's own text: it may be empty (port 0) or not a number at all.
  const [portText, setPortText] = createSignal("21");
  let portField: HTMLInputElement | undefined;

  const update = (changes: Partial<ConnectForm>) => setForm({ ...form(), ...changes });
  const replace = (next: ConnectForm) => {
    // The field keeps its own text unless the number it stands for changes.
    if (next.port !== form().port) setPortText(next.port === 0 ? "" : String(next.port));
    setForm(next);
  };
  const pickSite = (id: string) => replace(pickedForm(form(), props.sites, id));
  props.ref?.({ pickSite });

  const match = createMemo(() => matchingSite(form(), props.sites));
  const savedPassword = () => savedPasswordInUse(form(), props.sites);
  const sftp = () => form().protocol === "sftp";
  const passphrase = () => sftp() && form().keyPath.trim() !== "";
  const sortedSites = createMemo(() => nameOrder(props.sites));
  const locked = () => props.connected;

  const onPortInput = (field: HTMLInputElement) => {
    setPortText(field.value);
    // A field holding letters reads as empty to the page; it stays unsubmittable.
    update({ port: field.validity.badInput ? NaN : portFromField(field.value) });
  };

  const submit = (e: SubmitEvent) => {
    e.preventDefault();
    if (props.connecting) return;
    if (props.connected) {
      props.onDisconnect();
      return;
    }
    if (portField && (!portField.validity.valid || !portSubmittable(portText()))) return;
    const current = form();
    if (current.host.trim() === "") return;
    props.onConnect(connectParams(current, props.sites), match());
  };

  const openSiteEditor = () => props.onManageSites(siteEditorOption(form(), props.sites));
  const openSites = () => props.onManageSites(form().siteId ? { selectId: form().siteId } : {});

  return (
    <form class="connect-bar" {...dragRegion} onSubmit={submit}>
      <Brand />
      <select
        class="sites"
        title="Saved sites"
        aria-label="Saved sites"
        disabled={locked()}
        value={form().siteId}
        onChange={(e) => pickSite(e.currentTarget.value)}
      >
        <option value="" selected={form().siteId === ""}>
          Quick connect
        </option>
        <For each={sortedSites()}>
          {(site) => (
            <option value={site.id} selected={form().siteId === site.id}>
              {site.name}
            </option>
          )}
        </For>
      </select>
      <button type="button" title="Add, edit and delete saved sites" onClick={openSites}>
        Sites
      </button>
      <select
        class="protocol"
        aria-label="Protocol"
        title="FTPS is FTP with encryption. SFTP is a different protocol that runs over SSH (usually port 22)."
        disabled={locked()}
        value={form().protocol}
        onChange={(e) => replace(changeProtocol(form(), e.currentTarget.value as Protocol))}
      >
        <For each={protocolTable}>
          {(row) => (
            <option value={row.id} selected={form().protocol === row.id}>
              {row.label}
            </option>
          )}
        </For>
      </select>
      <label>
        <span class="sr-only">Host</span>
        <input
          class="host"
          type="text"
          autocapitalize="off"
          autocomplete="off"
          spellcheck={false}
          placeholder={`Host, e.g. ${sftp() ? "sftp" : "ftp"}.example.com`}
          disabled={locked()}
          value={form().host}
          onInput={(e) => update({ host: e.currentTarget.value })}
        />
      </label>
      <label title="Port">
        <span class="sr-only">Port</span>
        <input
          ref={portField}
          class="port"
          type="number"
          min="1"
          max="65535"
          step="1"
          disabled={locked()}
          value={portText()}
          onInput={(e) => onPortInput(e.currentTarget)}
        />
      </label>
      <label>
        <span class="sr-only">User</span>
        <input
          class="user"
          type="text"
          autocapitalize="off"
          autocomplete="off"
          spellcheck={false}
          placeholder={sftp() ? "Username" : "User"}
          title={sftp() ? undefined : "Leave empty to log in anonymously"}
          disabled={locked()}
          value={form().user}
          onInput={(e) => update({ user: e.currentTarget.value })}
        />
      </label>
      <label title={passphrase() ? "Passphrase for the key file (leave empty if none)" : undefined}>
        <span class="sr-only">{passphrase() ? "Passphrase" : "Password"}</span>
        <input
          class="pass"
          type="password"
          autocomplete="off"
          placeholder={savedPassword() ? "Saved" : passphrase() ? "Passphrase" : "Password"}
          title={savedPassword() ? "Using the password saved in the keychain. Type to use a different one." : undefined}
          disabled={locked()}
          value={form().password}
          onInput={(e) => update({ password: e.currentTarget.value })}
        />
      </label>
      <Show when={sftp()}>
        <label title="Private key file, e.g. ~/.ssh/id_ed25519. Leave key and password empty to use your SSH agent.">
          <span class="sr-only">Key file</span>
          <input
            class="key"
            type="text"
            autocapitalize="off"
            autocomplete="off"
            spellcheck={false}
            placeholder="Key file (optional)"
            disabled={locked()}
            value={form().keyPath}
            onInput={(e) => update({ keyPath: e.currentTarget.value })}
          />
        </label>
      </Show>
      <Show when={form().protocol === "ftps"}>
        <label class="check" title="Accept self-signed or mismatched certificates">
          <input
            type="checkbox"
            disabled={locked()}
            checked={form().acceptInvalidCerts}
            onChange={(e) => update({ acceptInvalidCerts: e.currentTarget.checked })}
          />
          Trust any cert
        </label>
      </Show>
      <Show when={form().protocol !== "sftp"}>
        <label class="check" title="Passive mode works through most firewalls and NAT">
          <input
            type="checkbox"
            disabled={locked()}
            checked={form().passive}
            onChange={(e) => update({ passive: e.currentTarget.checked })}
          />
          Passive
        </label>
      </Show>
      <span class="spacer" {...dragRegion} />
      <Show
        when={props.connected}
        fallback={
          <button
            type="button"
            title="Save these settings as a site"
            disabled={form().host.trim() === ""}
            onClick={openSiteEditor}
          >
            {match() ? "Edit site…" : "Save…"}
          </button>
        }
      >
        <span class="docked" title="Connected">
          Landed
        </span>
      </Show>
      <button type="submit" class="primary" classList={{ danger: props.connected }} disabled={props.connecting}>
        {props.connecting ? "Connecting…" : props.connected ? "Disconnect" : "Connect"}
      </button>
      <ThemePicker />
    </form>
  );
}
