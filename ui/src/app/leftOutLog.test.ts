import { describe, expect, it } from "vitest";
import type { Listing } from "../commands";
import { createPaneStore } from "../stores/PaneStore";
import { leftOutLine, leftOutLogger } from "./leftOutLog";
import { createLog } from "./log";

describe("lines a listing left out", () => {
  it("are logged when the pane first shows the folder and again only when the folder or count changes", async () => {
    const log = createLog();
    // What the server's listing of each folder leaves out, changed by the test as it goes.
    const leftOut: Record<string, number | undefined> = { "/d": 2, "/e": undefined };
    const pane = createPaneStore(
      async (path): Promise<Listing> => ({ path, parent: "/", leftOut: leftOut[path], entries: [] }),
      leftOutLogger(log.addLog),
    );
    const steps: { step: () => Promise<unknown>; logged: string[] }[] = [
      { step: () => pane.load("/d"), logged: [leftOutLine("/d", 2)] },
      { step: () => pane.refresh(), logged: [] },
      { step: () => ((leftOut["/d"] = 1), pane.refresh()), logged: [leftOutLine("/d", 1)] },
      { step: () => pane.load("/e"), logged: [] },
      { step: () => pane.load("/d"), logged: [leftOutLine("/d", 1)] },
    ];
    for (const [i, { step, logged }] of steps.entries()) {
      const before = log.lines.length;
      await step();
      expect(
        log.lines.slice(before).map((l) => [l.kind, l.text]),
        `step ${i}`,
      ).toEqual(logged.map((text) => ["error", text]));
    }
  });

  it("a superseded listing is never logged", async () => {
    const log = createLog();
    const answers: ((l: Listing) => void)[] = [];
    const pane = createPaneStore(
      (path) => new Promise<Listing>((resolve) => answers.push(resolve)).then((l) => ({ ...l, path })),
      leftOutLogger(log.addLog),
    );
    const first = pane.load("/old");
    const second = pane.load("/new");
    answers[1]({ path: "", parent: "/", leftOut: 4, entries: [] });
    answers[0]({ path: "", parent: "/", leftOut: 9, entries: [] });
    await Promise.all([first, second]);
    expect(log.lines.map((l) => l.text)).toEqual([leftOutLine("/new", 4)]);
  });

  it("reads as one line, the count's noun agreeing, the path isolated", () => {
    expect(leftOutLine("/srv/a\nb", 3)).toBe(
      "Listing \u2068/srv/a\\nb\u2069: 3 lines of the server's listing could not be read exactly and are not shown",
    );
    expect(leftOutLine("/", 1)).toBe(
      "Listing \u2068/\u2069: 1 line of the server's listing could not be read exactly and is not shown",
    );
  });
});
