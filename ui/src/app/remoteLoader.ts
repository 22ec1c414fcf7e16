// The remote pane's loader. A listing the pane gives up (a newer load took its place) is
// given up on the native side too, so that the newer one does not wait behind it for the
// session's connection; a failure to say so changes nothing the pane shows.
import type { CommandClient } from "../commands";
import type { Loader } from "../stores/PaneStore";

export function createRemoteLoader(commands: CommandClient, sessionId: () => string | null): Loader {
  return (path, signal) => {
    const id = sessionId();
    // Without a session the remote pane fails at once, without asking the native side.
    if (id === null) return Promise.reject("Not connected");
    // The pane aborts only a load still out, and before it asks for the next one.
    signal.addEventListener("abort", () => void commands.abandonListings(id).catch(() => undefined), { once: true });
    return commands.remoteList(id, path, signal);
  };
}
