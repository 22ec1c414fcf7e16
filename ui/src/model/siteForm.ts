// The site manager's form record and the rules around it: defaults, validation into a
// saved-site record, the opening choice, the shown list and the texts that follow the form.
import type { Site } from "../commands";
import { nameOrder, portOrDefault } from "./connectionRules";

export interface SiteForm extends Site {
  password: string;
}

// A record the form can be made from: any fields of a site, plus a password.
export type FormSource = Partial<SiteForm>;

export function defaultSiteForm(): SiteForm {
  return {
    id: "",
    name: "",
    host: "",
    port: 21,
    user: "",
    protocol: "ftp",
    keyPath: null,
    acceptInvalidCerts: false,
    passive: true,
    remoteDir: null,
    localDir: null,
    savePassword: false,
    password: "",
  };
}

// The defaults, then every field the record has; a saved site brings no password.
export function formFrom(record?: FormSource | null): SiteForm {
  const form = defaultSiteForm();
  if (!record) return form;
  const target = form as unknown as Record<string, unknown>;
  for (const key of Object.keys(form) as (keyof SiteForm)[]) {
    if (key in record && record[key] !== undefined) target[key] = record[key];
  }
  return form;
}

export function defaultSiteName(form: Pick<SiteForm, "host" | "user">): string {
  const host = form.host.trim();
  if (host === "") return "";
  const user = form.user.trim();
  return user === "" ? host : `${user}@${host}`;
}

// A random version-4 UUID in its 36-character text form.
export function randomUuid(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const blankToNull = (text: string | null): string | null => {
  const trimmed = (text ?? "").trim();
  return trimmed === "" ? null : trimmed;
};

// The port field's text as the form's port: 0 for an empty field (the protocol's default),
// NaN for text that is no port at all ("0", "-", "1.5", or what the field could not read),
// which the form refuses on save. The upper bound is left to the native side.
export function portOfField(text: string, unreadable = false): number {
  if (unreadable) return Number.NaN;
  const t = text.trim();
  if (t === "") return 0;
  const n = Number(t);
  return /^\d+$/.test(t) && n >= 1 ? n : Number.NaN;
}

export const PORT_MESSAGE = "Enter a port from 1 to 65535, or leave it empty for the default.";

// The saved-site record the form stands for, or the message that stops it. The port's
// upper bound is left to the native side, which refuses the whole list.
export function validateSite(form: SiteForm, selectedId: string, newId: () => string = randomUuid): Site | string {
  const host = form.host.trim();
  const user = form.user.trim();
  if (host === "") return "Enter a host name.";
  if (form.protocol === "sftp" && user === "") return "SFTP needs a username.";
  if (typeof form.port !== "number" || Number.isNaN(form.port)) return PORT_MESSAGE;
  return {
    id: selectedId !== "" ? selectedId : newId(),
    name: form.name.trim() !== "" ? form.name.trim() : defaultSiteName(form),
    host,
    port: portOrDefault(form.port, form.protocol),
    user,
    protocol: form.protocol,
    keyPath: form.protocol === "sftp" ? blankToNull(form.keyPath) : null,
    acceptInvalidCerts: form.protocol === "ftps" ? form.acceptInvalidCerts : false,
    passive: form.passive,
    remoteDir: blankToNull(form.remoteDir),
    localDir: blankToNull(form.localDir),
    savePassword: form.savePassword,
  };
}

export function shownSites(sites: readonly Site[], filter: string): Site[] {
  const wanted = filter.trim().toLowerCase();
  const matches = wanted === "" ? sites : sites.filter((s) => `${s.name} ${s.user}@${s.host}`.toLowerCase().includes(wanted));
  return nameOrder(matches);
}

// How the manager is opened: a saved site to select, unsaved settings, or both.
export interface SiteManagerRequest {
  selectId?: string;
  draft?: FormSource;
}

export interface EditorState {
  selectedId: string;
  form: SiteForm;
  dirty: boolean;
}

// Where the manager starts, from the saved sites and the option it was opened with.
export function openingState(sites: readonly Site[], initial: SiteManagerRequest | null | undefined): EditorState {
  const named = initial?.selectId ? sites.find((s) => s.id === initial.selectId) : undefined;
  const draft = initial?.draft;
  if (named && draft) {
    return { selectedId: named.id, form: formFrom({ ...named, ...draft, name: named.name }), dirty: true };
  }
  if (named) return { selectedId: named.id, form: formFrom(named), dirty: false };
  if (draft) return { selectedId: "", form: formFrom({ ...draft, id: "" }), dirty: draft.host !== undefined && draft.host !== "" };
  const first = nameOrder(sites)[0];
  return first ? { selectedId: first.id, form: formFrom(first), dirty: false } : { selectedId: "", form: defaultSiteForm(), dirty: false };
}

// The site selected after `deletedId` is gone: the first other one of the shown list, or
// a new unsaved site.
export function stateAfterDelete(shown: readonly Site[], deletedId: string): EditorState {
  const next = shown.find((s) => s.id !== deletedId);
  return next ? { selectedId: next.id, form: formFrom(next), dirty: false } : { selectedId: "", form: defaultSiteForm(), dirty: false };
}

// The form with a duplicate of `record`: unsaved, named "… copy", without its password.
export function duplicateForm(record: Site): SiteForm {
  return formFrom({ ...record, id: "", name: `${record.name} copy`, savePassword: false });
}

export function passwordLabel(form: Pick<SiteForm, "protocol" | "keyPath">): string {
  return form.protocol === "sftp" && (form.keyPath ?? "").trim() !== "" ? "Key passphrase" : "Password";
}

// `held`: the keychain holds a password for the selected site (unknown while it is asked).
export function passwordPlaceholder(form: SiteForm, held: boolean | undefined): string {
  if (!form.savePassword) return "Asked each time (not saved)";
  return held === true ? "Saved in keychain. Type to replace" : "Enter the password to save";
}

// Keeping the password in the keychain needs one: typed now, or already held there.
// Gives the form's message when neither is the case.
export function missingKeychainPassword(form: SiteForm, held: boolean | undefined): string | null {
  if (!form.savePassword || form.password !== "" || held === true) return null;
  return `Type the ${passwordLabel(form).toLowerCase()} to save it in the keychain.`;
}

export function statusText(dirty: boolean, selected: Site | undefined): string {
  if (dirty) return "Unsaved changes";
  return selected ? "Saved" : "";
}

// The name shown for the unsaved site's row.
export function unsavedName(form: SiteForm): string {
  return form.name.trim() || defaultSiteName(form) || "New site";
}

// The details line of a saved site's row, after its protocol tag (the key mark for a
// saved password follows it).
export function siteDetails(site: Site): string {
  return `${site.user !== "" ? `${site.user}@` : ""}${site.host}`;
}
