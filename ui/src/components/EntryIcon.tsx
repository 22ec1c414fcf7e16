// The small kind icon in front of an entry's name.
export type EntryIconKind = "file" | "dir" | "link" | "up";

const FOLDER = "M1.5 4.5a1 1 0 0 1 1-1h3.2l1.3 1.4h6.5a1 1 0 0 1 1 1v6.6a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z";
const PAGE = "M3.5 1.5h6l3 3v10h-9z";
const LINK_ARROW = "M6 11 L10 7 M7.5 7 H10 V9.5";

export function EntryIcon(props: { kind: EntryIconKind | string }) {
  const folder = () => props.kind === "dir" || props.kind === "up";
  const kind = () => (folder() || props.kind === "link" ? props.kind : "file");
  return (
    <svg class={`entry-icon ${kind()}`} width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      {folder() ? (
        <path class="fill" d={FOLDER} />
      ) : (
        <>
          <path class="outline" d={PAGE} />
          {props.kind === "link" ? <path class="outline" d={LINK_ARROW} /> : null}
        </>
      )}
    </svg>
  );
}
