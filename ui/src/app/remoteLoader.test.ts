import { describe, expect, it } from "vitest";
import { CALL_ABANDONED, type CommandClient, type Listing } from "../commands";
import { createPaneStore } from "../stores/PaneStore";
import { createRemoteLoader } from "./remoteLoader";

// The two commands the loader uses, recorded in the order sent. A listing stays out until
// the test answers it, and a given-up one rejects as the bridge's does.
function fakeCommands(abandoned: () => Promise<null>) {
  const calls: string[] = [];
  const answers = new Map<string, (listing: Listing) => void>();
  const commands = {
    remoteList: (sessionId: string, path: string, signal?: AbortSignal) => {
      calls.push(`remote_list ${sessionId} ${path}`);
      return new Promise<Listing>((resolve, reject) => {
        answers.set(path, resolve);
        signal?.addEventListener("abort", () => reject(CALL_ABANDONED));
      });
    },
    abandonListings: (sessionId: string) => {
      calls.push(`abandon_listings ${sessionId}`);
      return abandoned();
    },
  } as unknown as CommandClient;
  const answer = (path: string) => answers.get(path)!({ path, parent: "/", entries: [] });
  return { commands, calls, answer };
}

describe("the remote pane's loader", () => {
  it.each([
    ["the native side gives it up", () => Promise.resolve(null)],
    ["the session is gone already", () => Promise.reject("Not connected")],
  ])(
    "gives a listing the pane gave up natively, before the newer one is asked for (%s)",
    async (_, abandoned) => {
      const h = fakeCommands(abandoned);
      const pane = createPaneStore(createRemoteLoader(h.commands, () => "s1"));
      const first = pane.load("/drip");
      const second = pane.load("/b");
      expect(h.calls).toEqual(["remote_list s1 /drip", "abandon_listings s1", "remote_list s1 /b"]);
      expect(await first).toBeNull();
      h.answer("/b");
      expect(await second).toBeNull();
      expect(pane.state).toMatchObject({ path: "/b", error: null });
    },
  );

  it("fails at once without a session, asking the native side nothing", async () => {
    const h = fakeCommands(() => Promise.resolve(null));
    const pane = createPaneStore(createRemoteLoader(h.commands, () => null));
    expect(await pane.load("/")).toBe("Not connected");
    expect(h.calls).toEqual([]);
  });
});
