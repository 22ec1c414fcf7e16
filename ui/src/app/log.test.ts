import { describe, expect, it } from "vitest";
import { createLog } from "./log";

describe("log", () => {
  it("keeps the newest 300 lines and never reuses an id", () => {
    const log = createLog(() => 1000);
    for (let i = 1; i <= 301; i++) log.addLog("info", `line ${i}`);
    const lines = log.lines;
    expect(lines.length).toBe(300);
    expect(lines[0].id).toBe(2);
    expect(lines[299].id).toBe(301);
    expect(lines[0].text).toBe("line 2");
    log.addLog("ok", "next");
    expect(log.lines[log.lines.length - 1]).toEqual({ id: 302, time: 1000, kind: "ok", text: "next" });
    expect(log.lines[0].id).toBe(3);
  });

  it("keeps a text exactly as given, however long", () => {
    const log = createLog();
    const text = "<b>x</b>\n".repeat(1200);
    log.addLog("error", text);
    expect(log.lines[0].text).toBe(text);
  });

  it.each([
    ["a text", "Permission denied (os error 13)", "Create folder: Permission denied (os error 13)"],
    ["an error object", new Error("boom"), "Create folder: boom"],
    ["another value", { code: 1 }, 'Create folder: {"code":1}'],
    ["a server's reply", "550 Can't create directory: File exists\r\n", "Create folder: 550 Can't create directory: File exists"],
    ["a reply of two lines", "550-No\r\n550 way\r\n", "Create folder: 550-No\\r\\n550 way"],
  ])("runLogged logs a failure with %s as one error line and gives false", async (_, failure, line) => {
    const log = createLog();
    await expect(log.runLogged("Create folder", () => Promise.reject(failure))).resolves.toBe(false);
    expect(log.lines.map((l) => [l.kind, l.text])).toEqual([["error", line]]);
  });

  it("runLogged gives true on success and logs nothing; a throw that is not a rejection counts too", async () => {
    const log = createLog();
    await expect(log.runLogged("Cancel", () => Promise.resolve(null))).resolves.toBe(true);
    await expect(
      log.runLogged("Cancel", () => {
        throw "gone";
      }),
    ).resolves.toBe(false);
    expect(log.lines.map((l) => l.text)).toEqual(["Cancel: gone"]);
  });
});
