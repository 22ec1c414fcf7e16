// A line of the page's log, as the log keeps it and the log panel shows it.
export type LogKind = "info" | "ok" | "error";

export interface LogLine {
  id: number;
  time: number;
  kind: LogKind;
  text: string;
}
