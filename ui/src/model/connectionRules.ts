// The rules the connection bar and the site manager share: the protocol table, each
// protocol's default port and names, what a protocol change does to the port, and the
// order in which saved sites are listed.
import type { Protocol, Site } from "../commands";

export interface ProtocolRow {
  id: Protocol;
  label: string;
  port: number;
}

export const protocolTable: readonly ProtocolRow[] = [
  { id: "ftp", label: "FTP", port: 21 },
  { id: "ftps", label: "FTPS (TLS)", port: 21 },
  { id: "sftp", label: "SFTP (SSH)", port: 22 },
];

// The table's label, or the protocol value itself when the table has no such row.
export function protocolLabel(protocol: string): string {
  return protocolTable.find((row) => row.id === protocol)?.label ?? protocol;
}

// The label's first word: "FTP", "FTPS", "SFTP".
export function protocolTag(protocol: Protocol): string {
  return protocolLabel(protocol).split(" ")[0];
}

export function defaultPort(protocol: Protocol): number {
  return protocolTable.find((row) => row.id === protocol)?.port ?? 21;
}

// A form's port as sent or stored: the protocol's default when it is 0 or not a number.
export function portOrDefault(port: number, protocol: Protocol): number {
  return port === 0 || !Number.isFinite(port) ? defaultPort(protocol) : port;
}

// A protocol change moves a default port (or none) to the new protocol's default; any
// other port stays.
export function changeProtocol<F extends { protocol: Protocol; port: number }>(form: F, protocol: Protocol): F {
  const isDefault = form.port === 0 || protocolTable.some((row) => row.port === form.port);
  return { ...form, protocol, port: isDefault ? defaultPort(protocol) : form.port };
}

// Saved sites by name in the page's locale, letters differing only in case or accents
// counting as equal.
const collator = new Intl.Collator(undefined, { sensitivity: "base" });

export function nameOrder(sites: readonly Site[]): Site[] {
  return [...sites].sort((a, b) => collator.compare(a.name, b.name));
}
