// An entry whose name was not UTF-8 is listed with a repaired name, and that text may
// be another entry's real name: the page never acts on such an entry.
import type { ListEntry } from "../commands";

export const REPAIRED_NAME = "This name is not valid UTF-8 and cannot be used safely";

export function isRepaired(entry: ListEntry): boolean {
  return entry.nameRepaired === true;
}

// The entries the page may act on; each one refused is handed to `refuse` first.
export function usableEntries(entries: readonly ListEntry[], refuse: (entry: ListEntry) => void): ListEntry[] {
  const usable: ListEntry[] = [];
  for (const entry of entries) {
    if (isRepaired(entry)) refuse(entry);
    else usable.push(entry);
  }
  return usable;
}
