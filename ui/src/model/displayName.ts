// Names from a server or the disk, shown as what they are: a character that would be
// invisible or would move the text around it (line breaks, tabs, other controls, bidi
// controls, zero-width characters) is shown as an escape such as `\n` or `\u202E`.
// Only what is shown changes; every command keeps the exact name.

// Controls (Cc), format characters (Cf: bidi controls, zero-width joiners, the byte order
// mark, soft hyphen, ...) and the line and paragraph separators.
const HIDDEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/gu;

const SHORT: Record<string, string> = { "\n": "\\n", "\r": "\\r", "\t": "\\t" };

function escapeOf(ch: string): string {
  const short = SHORT[ch];
  if (short) return short;
  const code = ch.codePointAt(0) ?? 0;
  const hex = code.toString(16).toUpperCase();
  return code > 0xffff ? `\\u{${hex}}` : `\\u${hex.padStart(4, "0")}`;
}

// The name with every hidden character made visible.
export function shownName(name: string): string {
  return name.replace(HIDDEN, escapeOf);
}

// A message from the native side or a server (an error text, a reply): a server's reply
// ends with its line break, which is no part of what it says, so the line breaks at the
// very end are left out; any inside the text are shown as escapes, as in a name.
export function shownMessage(text: string): string {
  let end = text.length;
  while (end > 0 && (text[end - 1] === "\n" || text[end - 1] === "\r")) end--;
  return shownName(text.slice(0, end));
}

// Isolates: a name placed inside a line of text (a log line, a question) cannot reorder
// the words around it. The name itself holds no isolate of its own any more (shownName
// escapes them), so the pair always closes where it should.
const FSI = "\u2068";
const PDI = "\u2069";

export function isolated(name: string): string {
  return `${FSI}${shownName(name)}${PDI}`;
}

