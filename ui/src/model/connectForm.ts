// The connection bar's form and the rules that turn it into connection parameters:
// matching a saved site, the site manager's opening.
import type { ConnParams, Protocol, Site } from "../commands";
import { portOrDefault } from "./connectionRules";
import type { SiteManagerRequest } from "./siteForm";

export interface ConnectForm {
  siteId: string;
  protocol: Protocol;
  host: string;
  port: number;
  user: string;
  password: string;
  keyPath: string;
  acceptInvalidCerts: boolean;
  passive: boolean;
}

export function defaultForm(passive = true): ConnectForm {
  return {
    siteId: "",
    protocol: "ftp",
    host: "",
    port: 21,
    user: "",
    password: "",
    keyPath: "",
    acceptInvalidCerts: false,
    passive,
  };
}

// The port field as the form keeps it: its number, 0 when empty. Anything that is not a
// number stays NaN, which the submit rule refuses.
export function portFromField(text: string): number {
  return text.trim() === "" ? 0 : Number(text);
}

// Whether the port field lets the form be submitted: empty, or a whole number 1..65535.
export function portSubmittable(text: string): boolean {
  const t = text.trim();
  if (t === "") return true;
  if (!/^\d+$/.test(t)) return false;
  const n = Number(t);
  return n >= 1 && n <= 65535;
}

export function pickedForm(form: ConnectForm, sites: readonly Site[], id: string): ConnectForm {
  const site = sites.find((s) => s.id === id);
  const next = defaultForm(form.passive);
  if (!site) return next;
  return {
    ...next,
    siteId: id,
    host: site.host,
    port: site.port,
    user: site.user,
    protocol: site.protocol ?? "ftp",
    keyPath: site.keyPath ?? "",
    acceptInvalidCerts: site.acceptInvalidCerts,
    passive: site.passive,
  };
}

// The saved site that the form still matches, or undefined.
export function matchingSite(form: ConnectForm, sites: readonly Site[]): Site | undefined {
  const site = sites.find((s) => s.id === form.siteId);
  if (!site || form.siteId === "") return undefined;
  const key = form.protocol === "sftp" ? form.keyPath.trim() : "";
  const matches =
    site.host === form.host.trim() &&
    site.port === form.port &&
    site.user === form.user.trim() &&
    site.protocol === form.protocol &&
    (site.keyPath ?? "") === key;
  return matches ? site : undefined;
}

export function matchesSite(form: ConnectForm, sites: readonly Site[]): boolean {
  return matchingSite(form, sites) !== undefined;
}

export function savedPasswordInUse(form: ConnectForm, sites: readonly Site[]): boolean {
  return matchingSite(form, sites)?.savePassword === true;
}

export function connectParams(form: ConnectForm, sites: readonly Site[]): ConnParams {
  const sftpKey = form.protocol === "sftp" && form.keyPath.trim() !== "";
  return {
    protocol: form.protocol,
    host: form.host.trim(),
    port: portOrDefault(form.port, form.protocol),
    user: form.user.trim(),
    password: form.password,
    keyPath: sftpKey ? form.keyPath.trim() : null,
    acceptInvalidCerts: form.protocol === "ftps" ? form.acceptInvalidCerts : false,
    passive: form.passive,
    siteId: matchesSite(form, sites) ? form.siteId : null,
  };
}

export function paramsFromSite(site: Site, password?: string | null): ConnParams {
  return {
    protocol: site.protocol ?? "ftp",
    host: site.host,
    port: site.port,
    user: site.user,
    password: password ?? "",
    keyPath: site.keyPath,
    acceptInvalidCerts: site.acceptInvalidCerts,
    passive: site.passive,
    siteId: site.id,
  };
}

// The settings handed to the site manager: a saved site's fields when there is one,
// overlaid with the bar's, and the password as typed (never part of a saved site).
export type SiteDraft = Partial<Site> &
  Pick<Site, "id" | "protocol" | "host" | "port" | "user" | "keyPath" | "acceptInvalidCerts" | "passive"> & {
    password: string;
  };

// What "Save…" / "Edit site…" asks the site manager to open with.
export function siteEditorOption(form: ConnectForm, sites: readonly Site[]): SiteManagerRequest {
  const params = connectParams(form, sites);
  const site = sites.find((s) => s.id === form.siteId && form.siteId !== "");
  if (site && matchesSite(form, sites) && form.password === "") return { selectId: site.id };
  const draft: SiteDraft = {
    ...site,
    id: site?.id ?? "",
    protocol: params.protocol,
    host: params.host,
    port: params.port,
    user: params.user,
    keyPath: params.keyPath ?? null,
    acceptInvalidCerts: params.acceptInvalidCerts ?? false,
    passive: params.passive ?? true,
    password: form.password,
  };
  return site ? { selectId: site.id, draft } : { draft };
}
