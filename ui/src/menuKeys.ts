// What a key does in a menu of `count` items whose focus is on item `at` (-1: none):
// the arrows go round, Home and End go to the ends, Return and Space act on the item,
// Escape closes the menu and gives the focus back to its button, Tab closes it and lets
// the focus move on. Other keys are not the menu's.
export type MenuKeyAction =
  | { kind: "move"; to: number }
  | { kind: "activate" }
  | { kind: "close"; refocus: boolean };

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
      return { kind: "close", refocus: true };
    case "Tab":
      return { kind: "close", refocus: false };
    default:
      return null;
  }
}
