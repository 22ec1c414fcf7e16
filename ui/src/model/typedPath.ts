// What the user types for a pane: a folder path in the path field, a name for a new
// folder or a new name. Both sides read them alike.

// Why a typed name cannot be used, or null when it can: a name stays in the folder shown,
// so one that is empty, "." or "..", or holds "/" or NUL is refused (the native side
// gives the same texts for local names).
export function typedNameProblem(name: string): string | null {
  if (name === "") return "A name cannot be empty";
  if (name === "." || name === "..") return "A name cannot be “.” or “..”";
  if (name.includes("/")) return "A name cannot contain “/”";
  if (name.includes("\0")) return "A name cannot contain a NUL character";
  return null;
}

// The folder a path typed in a pane's path field means: "~" and "~/…" start at `home`
// (the home folder here, the login folder on a server), a relative path at the folder
// the pane shows, and "." and ".." components are settled ("/" has nothing above it).
// Without a folder to start from (none shown, no home known) the text is left as typed.
export function resolveTypedPath(typed: string, shown: string, home: string | null): string {
  let base: string;
  let rest: string;
  if (typed === "~" || typed.startsWith("~/")) {
    if (home === null || !home.startsWith("/")) return typed;
    base = home;
    rest = typed.slice(1);
  } else if (typed.startsWith("/")) {
    base = "/";
    rest = typed;
  } else {
    if (!shown.startsWith("/")) return typed;
    base = shown;
    rest = typed;
  }
  const parts: string[] = [];
  for (const part of `${base}/${rest}`.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return `/${parts.join("/")}`;
}
