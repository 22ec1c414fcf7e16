import { describe, expect, it } from "vitest";
import { createDialogSlot } from "./dialogs";

describe("dialog slot", () => {
  it("a prompt gives the trimmed text, or null when nothing remains", async () => {
    const slot = createDialogSlot();
    for (const [typed, answer] of [
      [" a ", "a"],
      ["   ", null],
      ["", null],
      ["new\tfolder ", "new\tfolder"],
    ] as const) {
      const asked = slot.prompt("New folder name", "", "Create");
      const req = slot.request()!;
      expect(req).toMatchObject({ kind: "prompt", title: "New folder name", ok: "Create", value: "" });
      slot.submit(req, typed);
      await expect(asked).resolves.toBe(answer);
    }
  });

  it("defaults: an empty starting text and OK; a confirm is not dangerous", () => {
    const slot = createDialogSlot();
    void slot.prompt("Name");
    expect(slot.request()).toMatchObject({ value: "", ok: "OK" });
    void slot.confirm("Sure?", "Body");
    expect(slot.request()).toMatchObject({ kind: "confirm", body: "Body", ok: "OK", danger: false });
  });

  it("cancelling gives null for a prompt and false for a confirm; submitting a confirm gives true", async () => {
    const slot = createDialogSlot();
    const p = slot.prompt("Rename", "old");
    slot.cancel(slot.request()!);
    await expect(p).resolves.toBeNull();
    const c = slot.confirm("Delete?", "gone", "Delete", true);
    slot.cancel(slot.request()!);
    await expect(c).resolves.toBe(false);
    const yes = slot.confirm("Delete?", "gone", "Delete", true);
    slot.submit(slot.request()!);
    await expect(yes).resolves.toBe(true);
  });

  it("a new request settles the shown one as cancelled, then replaces it", async () => {
    const slot = createDialogSlot();
    const prompt = slot.prompt("New folder name");
    const first = slot.request()!;
    const confirm = slot.confirm("Trust host?", "key");
    await expect(prompt).resolves.toBeNull();
    expect(slot.request()).toMatchObject({ kind: "confirm", title: "Trust host?" });
    // The replaced request's late answer changes nothing.
    slot.submit(first, "late");
    expect(slot.request()).toMatchObject({ kind: "confirm" });
    slot.submit(slot.request()!);
    await expect(confirm).resolves.toBe(true);
  });

  it("settles once, and the slot is empty before the asker hears the answer", async () => {
    const slot = createDialogSlot();
    const answers: (string | null)[] = [];
    let slotWhenAnswered: unknown = "unset";
    const asked = slot.prompt("Name", "x").then((a) => {
      slotWhenAnswered = slot.request();
      answers.push(a);
    });
    const req = slot.request()!;
    slot.submit(req, "one");
    slot.submit(req, "two");
    slot.cancel(req);
    await asked;
    expect(answers).toEqual(["one"]);
    expect(slotWhenAnswered).toBeNull();
    expect(slot.request()).toBeNull();
  });

  it("a prompt left unchanged gives its starting value, trimmed", async () => {
    const slot = createDialogSlot();
    const p = slot.prompt("Rename", "  report.txt ");
    slot.submit(slot.request()!, slot.request()!.kind === "prompt" ? (slot.request() as { value: string }).value : "");
    await expect(p).resolves.toBe("report.txt");
  });
});
