import { describe, expect, it } from "vitest";
import { createKeyPressGate, type KeyEventLike } from "./keyPressGate";

const down = (key: string, repeat = false): KeyEventLike => ({ type: "keydown", key, repeat });
const press = (key: string): KeyEventLike => ({ type: "keypress", key, repeat: false });
const up = (key: string): KeyEventLike => ({ type: "keyup", key, repeat: false });

describe("the key press gate", () => {
  // Each case: the events that reach the gate after it was made, and which it admits.
  it.each<[string, KeyEventLike[], boolean[]]>([
    ["the rest of the press that opened the question", [press("Enter"), up("Enter")], [false, false]],
    ["its auto-repeat while still held", [down("Enter", true), press("Enter"), down("Enter", true), up("Enter")], [false, false, false, false]],
    ["Space released after the question opened", [up(" ")], [false]],
    ["a new press after it", [up("Enter"), down("Enter"), press("Enter"), up("Enter")], [false, true, true, true]],
    ["a new press held down repeats", [down("Enter"), down("Enter", true), press("Enter"), up("Enter")], [true, true, true, true]],
    ["typing into a prompt", [down("a"), press("a"), up("a"), down("Escape"), up("Escape")], [true, true, true, true, true]],
    ["an old key's release among new ones", [down("b"), up("F2"), press("b"), up("b")], [true, false, true, true]],
    ["a press, released, then a repeat of nothing", [down("x"), up("x"), down("x", true)], [true, true, false]],
  ])("%s", (_, events, admitted) => {
    const gate = createKeyPressGate();
    expect(events.map((e) => gate.admits(e))).toEqual(admitted);
  });
});
