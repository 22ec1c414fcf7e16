// A web storage for tests: a map, or one that refuses every read and write.
import { vi } from "vitest";

export function stubStorage(initial: Record<string, string> = {}, refuse = false) {
  const data = new Map(Object.entries(initial));
  const refused = () => {
    throw new Error("SecurityError: storage is not available");
  };
  const storage = {
    getItem: (k: string) => (refuse ? refused() : (data.get(k) ?? null)),
    setItem: (k: string, v: string) => (refuse ? refused() : void data.set(k, String(v))),
    removeItem: (k: string) => void data.delete(k),
  };
  vi.stubGlobal("localStorage", storage);
  return data;
}
