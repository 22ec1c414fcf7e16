import { describe, expect, it } from "vitest";
import type { Site } from "../commands";
import { nameOrder, portOrDefault, protocolLabel } from "./connectionRules";
import { testSite } from "./testSite";

const named = (id: string, name: string): Site => testSite({ id, name });

describe("connection rules", () => {
  it.each([
    [0, "ftp", 21],
    [0, "sftp", 22],
    [NaN, "ftps", 21],
    [NaN, "sftp", 22],
    [2121, "sftp", 2121],
    [22, "ftp", 22],
  ] as const)("port %s over %s is sent as %s", (port, protocol, want) => {
    expect(portOrDefault(port, protocol)).toBe(want);
  });

  it("labels an unknown protocol by its own value", () => {
    expect(protocolLabel("sftp")).toBe("SFTP (SSH)");
    expect(protocolLabel("scp")).toBe("scp");
  });

  // The bar and the site manager list sites in this one order: names that differ only in
  // case or accents count as equal and keep their saved order.
  it("orders by name ignoring case and accents, equal names in saved order", () => {
    const sites = [named("1", "beta"), named("2", "Alpha"), named("3", "alpha"), named("4", "Älpha"), named("5", "Zed")];
    expect(nameOrder(sites).map((s) => s.id)).toEqual(["2", "3", "4", "1", "5"]);
  });
});
