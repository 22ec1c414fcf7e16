// The shell's side of the site manager: storing the list and passwords, deleting a site,
// and connecting to one. The password passes through here on its way to the keychain or
// to the connection and is kept nowhere.
import type { CommandClient, ConnParams, Site } from "../commands";
import { paramsFromSite } from "../model/connectForm";
import type { Log } from "./log";
import type { SiteManagerRequest } from "../model/siteForm";

export interface SiteDeps {
  commands: Pick<CommandClient, "saveSites" | "setSitePassword" | "hasSitePassword">;
  sites(): Site[];
  setSites(sites: Site[]): void;
  setSiteManagerRequest(option: SiteManagerRequest | null): void;
  bar(): { pickSite(id: string): void } | undefined;
  connectWith(params: ConnParams, site?: Site | null): Promise<void>;
  addLog: Log["addLog"];
  runLogged: Log["runLogged"];
}

export function createSiteFlows(deps: SiteDeps) {
  const saveSite = async (site: Site, password: string): Promise<boolean> => {
    let stored = false;
    // A site that keeps its password is saved only once the keychain has one for it.
    if (site.savePassword && password === "" && !(await deps.commands.hasSitePassword(site.id).catch(() => false))) {
      deps.addLog("error", `Saving sites: no password for “${site.name}” in the keychain. Type it to save it.`);
      return false;
    }
    if (site.savePassword && password !== "") {
      if (!(await deps.runLogged("Saving password", () => deps.commands.setSitePassword(site.id, password)))) return false;
      stored = true;
    }
    const current = deps.sites();
    const next = current.some((s) => s.id === site.id) ? current.map((s) => (s.id === site.id ? site : s)) : [...current, site];
    const saved = await deps.runLogged("Saving sites", () => deps.commands.saveSites(next));
    if (saved) {
      deps.setSites(next);
      deps.addLog("ok", `Saved site “${site.name}”${stored ? " (password in keychain)" : ""}`);
    }
    return saved;
  };

  // The native side removes the site's stored passwords as part of the save.
  const deleteSite = async (site: Site): Promise<boolean> => {
    const next = deps.sites().filter((s) => s.id !== site.id);
    const saved = await deps.runLogged("Saving sites", () => deps.commands.saveSites(next));
    if (saved) {
      deps.setSites(next);
      deps.addLog("info", `Deleted site “${site.name}”`);
    }
    return saved;
  };

  const connectSite = (site: Site, password: string) => {
    deps.setSiteManagerRequest(null);
    deps.bar()?.pickSite(site.id);
    void deps.connectWith(paramsFromSite(site, password), site);
  };

  return { saveSite, deleteSite, connectSite };
}
