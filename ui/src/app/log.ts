// The page's running record: at most 300 lines, ids counted up for the page's life.
import { createStore, produce } from "solid-js/store";
import { errorText } from "../commands";
import { shownMessage } from "../model/displayName";
import type { LogKind, LogLine } from "../model/logLine";

export const LOG_LIMIT = 300;

export interface Log {
  // The lines, oldest first; read through the store, so views follow every change.
  readonly lines: LogLine[];
  addLog(kind: LogKind, text: string): void;
  // Runs `run`; a failure becomes the error line "{action}: {message}" and goes no further.
  // The message may quote a name from the server or the disk: it is shown as one line.
  runLogged(action: string, run: () => Promise<unknown>): Promise<boolean>;
}

export function createLog(now: () => number = Date.now): Log {
  const [store, setStore] = createStore<{ lines: LogLine[] }>({ lines: [] });
  let nextId = 1;
  const addLog = (kind: LogKind, text: string) => {
    const line = { id: nextId++, time: now(), kind, text };
    // Appending and trimming are one update of the view.
    setStore(
      produce((s) => {
        s.lines.push(line);
        if (s.lines.length > LOG_LIMIT) s.lines.splice(0, s.lines.length - LOG_LIMIT);
      }),
    );
  };
  const runLogged = async (action: string, run: () => Promise<unknown>) => {
    try {
      await run();
      return true;
    } catch (err) {
      addLog("error", `${action}: ${shownMessage(errorText(err))}`);
      return false;
    }
  };
  return {
    get lines() {
      return store.lines;
    },
    addLog,
    runLogged,
  };
}
