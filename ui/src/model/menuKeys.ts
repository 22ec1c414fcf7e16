// What a key does in a menu of `count` items whose focus is on item `at` (-1: none):
// the arrows go round, Home and End go to the ends, Return and Space act on the item,
// Escape and Tab close the menu and give the focus back to its button (the item that
// held it goes with the menu, so the focus would otherwise fall to the page). Other keys
// are not the menu's.
export type MenuKeyAction =
  | { kind: "move"; to: number }
  | { kind: "activate" }
  | { kind: "close" };

export function menuKeyAction(key: string, at: number, count: number): MenuKeyAction | null {
  switch (key) {
    case "ArrowDown":
      return count > 0 ? { kind: "move", to: at < 0 ? 0 : (at + 1) % count } : null;
    case "ArrowUp":
      return count > 0 ? { kind: "move", to: at < 0 ? count - 1 : (at - 1 + count) % count } : null;
    case "Home":
      return count > 0 ? { kind: "move", to: 0 } : null;
    case "End":
      return count > 0 ? { kind: "move", to: count - 1 } : null;
    case "Enter":
    case " ":
      return at >= 0 && at < count ? { kind: "activate" } : null;
    case "Escape":
    case "Tab":
      return { kind: "close" };
    default:
      return null;
  }
}
