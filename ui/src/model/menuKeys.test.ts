import { describe, expect, it } from "vitest";
import { menuKeyAction } from "./menuKeys";

describe("menuKeyAction", () => {
  it.each([
    ["Down moves to the next item", "ArrowDown", 1, 5, { kind: "move", to: 2 }],
    ["Down from the last item goes round to the first", "ArrowDown", 4, 5, { kind: "move", to: 0 }],
    ["Down with no item focused goes to the first", "ArrowDown", -1, 5, { kind: "move", to: 0 }],
    ["Up moves to the item before", "ArrowUp", 2, 5, { kind: "move", to: 1 }],
    ["Up from the first item goes round to the last", "ArrowUp", 0, 5, { kind: "move", to: 4 }],
    ["Up with no item focused goes to the last", "ArrowUp", -1, 5, { kind: "move", to: 4 }],
    ["Home goes to the first item", "Home", 3, 5, { kind: "move", to: 0 }],
    ["End goes to the last item", "End", 0, 5, { kind: "move", to: 4 }],
    ["Return acts on the focused item", "Enter", 2, 5, { kind: "activate" }],
    ["Space acts on the focused item", " ", 0, 5, { kind: "activate" }],
    ["Return with no item focused does nothing", "Enter", -1, 5, null],
    ["Escape closes (the focus goes back to the button)", "Escape", 2, 5, { kind: "close" }],
    ["Tab closes too, rather than leave the focus on a vanishing item", "Tab", 2, 5, { kind: "close" }],
    ["an arrow in an empty menu does nothing", "ArrowDown", -1, 0, null],
    ["other keys are not the menu's", "F5", 1, 5, null],
    ["a letter is not the menu's", "a", 1, 5, null],
  ])("%s", (_, key, at, count, want) => {
    expect(menuKeyAction(key, at, count)).toEqual(want);
  });
});
