// The mark after a saved site's details while its password is kept in the keychain:
// drawn, as the entry icons are, so it needs no font that has a key in it.
const BOW = "M5 5.2a2.8 2.8 0 1 0 0 5.6a2.8 2.8 0 1 0 0-5.6z";
const SHAFT = "M7.8 8H14.5M12.4 8v2.6M14.5 8v2";

export function KeyMark() {
  return (
    <span class="key-mark">
      {" · "}
      <svg width="13" height="13" viewBox="0 0 16 16" role="img" aria-label="Password saved">
        <path d={BOW} />
        <path d={SHAFT} />
      </svg>
    </span>
  );
}
