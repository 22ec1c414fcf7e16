// The shell's side of the site manager: storing the list and passwords, deleting a site,
// and connecting to one. The password passes through here on its way to the keychain or
// to the connection and is kept nowhere.
import { errorText, type CommandClient, type ConnParams, type Site } from "../commands";
import { paramsFromSite } from "../model/connectForm";
import type { Log } from "./log";
import type { SiteManagerRequest } from "../model/siteForm";

export interface SiteDeps {
  commands: Pick<CommandClient, "loadSites" | "saveSites" | "setSitePassword" | "hasSitePassword">;
  sites(): Site[];
  setSites(sites: Site[]): void;
  setSiteManagerRequest(option: SiteManagerRequest | null): void;
  bar(): { pickSite(id: string): void } | undefined;
  connectWith(params: ConnParams, site?: Site | null): Promise<void>;
  addLog: Log["addLog"];
  runLogged: Log["runLogged"];
}

const SITE_KEYS: (keyof Site)[] = [
  "id",
  "name",
  "host",
  "port",
  "user",
  "protocol",
  "keyPath",
  "acceptInvalidCerts",
  "passive",
  "remoteDir",
  "localDir",
  "savePassword",
];

const sameSites = (a: Site[], b: Site[]) =>
  a.length === b.length && a.every((site, i) => SITE_KEYS.every((key) => (site[key] ?? null) === (b[i][key] ?? null)));

export function createSiteFlows(deps: SiteDeps) {
  // Changes to the list go out one at a time, each once the one before it has answered,
  // and each is built from the list as that one left it: two built from the same list
  // would each undo the other's change when the second is written.
  let last: Promise<unknown> = Promise.resolve();
  const inTurn = <T>(change: () => Promise<T>): Promise<T> => {
    const run = last.then(change, change);
    last = run.catch(() => undefined);
    return run;
  };

  // Saves `next`; true when the file holds it. A save answers with a failure too when
  // the file was replaced but the keychain's clean-up after it failed, so after any
  // failure the list is read back: the shell's list is the file's, and the change counts
  // as made when the file holds it.
  const store = async (next: Site[]): Promise<boolean> => {
    if (await deps.runLogged("Saving sites", () => deps.commands.saveSites(next))) {
      deps.setSites(next);
      return true;
    }
    const stored = await deps.commands.loadSites().catch(() => null);
    if (stored === null) return false;
    deps.setSites(stored);
    return sameSites(stored, next);
  };

  // The list as the file holds it at start-up; a change asked meanwhile waits for it, so
  // it is never built from the empty list the page starts with.
  const loadSiteList = (): Promise<void> =>
    inTurn(() =>
      deps.commands.loadSites().then(
        (sites) => {
          deps.setSites(sites);
        },
        (err) => deps.addLog("error", `Loading sites: ${errorText(err)}`),
      ),
    );

  const saveSite = (site: Site, password: string): Promise<boolean> => {
    // Listed now, gone when its turn comes: a delete asked before this save removed it,
    // and saving it would bring it back.
    const listed = deps.sites().some((s) => s.id === site.id);
    return inTurn(async () => {
      const current = deps.sites();
      if (listed && !current.some((s) => s.id === site.id)) {
        deps.addLog("error", `Saving sites: “${site.name}” was deleted before this change could be saved.`);
        return false;
      }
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
      const next = current.some((s) => s.id === site.id) ? current.map((s) => (s.id === site.id ? site : s)) : [...current, site];
      const saved = await store(next);
      if (saved) deps.addLog("ok", `Saved site “${site.name}”${stored ? " (password in keychain)" : ""}`);
      return saved;
    });
  };

  // The native side removes the site's stored passwords as part of the save.
  const deleteSite = (site: Site): Promise<boolean> =>
    inTurn(async () => {
      const current = deps.sites();
      const next = current.filter((s) => s.id !== site.id);
      // Already gone (a delete of it went first): nothing to write, nothing to log.
      if (next.length === current.length) return true;
      const saved = await store(next);
      if (saved) deps.addLog("info", `Deleted site “${site.name}”`);
      return saved;
    });

  const connectSite = (site: Site, password: string) => {
    deps.setSiteManagerRequest(null);
    deps.bar()?.pickSite(site.id);
    void deps.connectWith(paramsFromSite(site, password), site);
  };

  return { loadSiteList, saveSite, deleteSite, connectSite };
}
