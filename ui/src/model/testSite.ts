// A saved site for tests: a new site's defaults with a name and host, then `over`.
import type { Site } from "../commands";
import { defaultSiteForm } from "./siteForm";

export function testSite(over: Partial<Site> = {}): Site {
  const { password: _password, ...blank } = defaultSiteForm();
  return { ...blank, id: "id", name: "name", host: "h.example.org", ...over };
}
