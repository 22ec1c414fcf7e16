// The log line for a listing that left some of the server's lines out. A folder listed
// again with the same count says nothing new, so it is logged once until the folder or
// the count changes.
import type { Listing } from "../commands";
import { isolated } from "../model/displayName";
import type { Log } from "./log";

export function leftOutLine(path: string, count: number): string {
  const lines = count === 1 ? "1 line of the server's listing" : `${count} lines of the server's listing`;
  const verbs = count === 1 ? "could not be read exactly and is not shown" : "could not be read exactly and are not shown";
  return `Listing ${isolated(path)}: ${lines} ${verbs}`;
}

// What a pane calls with each listing it shows.
export function leftOutLogger(addLog: Log["addLog"]): (listing: Listing) => void {
  let last: { path: string; count: number } | null = null;
  return (listing) => {
    const count = listing.leftOut ?? 0;
    if (count > 0 && (last === null || last.path !== listing.path || last.count !== count))
      addLog("error", leftOutLine(listing.path, count));
    last = { path: listing.path, count };
  };
}
