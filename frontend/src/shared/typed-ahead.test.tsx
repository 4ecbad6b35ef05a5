import { act, cleanup, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { holdTypedKeys, takeTypedKeys, useTypedKeysTarget } from "./typed-ahead";

// Keys as the page receives them: at whatever has the focus, here the body.
function press(key: string, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  document.body.dispatchEvent(event);
  return event;
}

function textField(value = "") {
  const field = document.createElement("input");
  field.value = value;
  document.body.append(field);
  return field;
}

afterEach(() => {
  cleanup();
  takeTypedKeys("pane", textField());
  document.body.innerHTML = "";
});

describe("typed-ahead", () => {
  it.each([
    ["text keys", ["D", "o", "u"], "Dou"],
    ["backspace edits what is kept", ["I", "x", "Backspace", "n", "t"], "Int"],
    ["modifiers alone and shifted capitals", ["Shift", "B", "y"], "By"],
    ["a control chord ends it", ["a", ["c", { ctrlKey: true }]], null],
    ["Escape ends it", ["a", "Escape", "b"], null],
  ] as const)("%s", (_case, keys, typed) => {
    holdTypedKeys("pane");
    const seen: string[] = [];
    const listener = (event: KeyboardEvent) => seen.push(event.key);
    document.body.addEventListener("keydown", listener);
    for (const key of keys) (typeof key === "string" ? press(key) : press(key[0], key[1]));
    document.body.removeEventListener("keydown", listener);
    const field = textField("Boolean");
    const inputs = vi.fn();
    field.addEventListener("input", inputs);
    expect(takeTypedKeys("pane", field)).toBe(typed !== null);
    if (typed === null) {
      // The hold ended at the key that was not text; that key and the later ones went on.
      expect(seen.length).toBeGreaterThan(0);
      expect(field.value).toBe("Boolean");
      return;
    }
    expect(seen.filter((key) => key !== "Shift")).toEqual([]);
    expect(field.value).toBe(typed);
    expect(document.activeElement).toBe(field);
    expect(field.selectionStart).toBe(typed.length);
    expect(inputs).toHaveBeenCalledOnce();
  });

  it("keeps nothing for another pane, nor after a pointer press", () => {
    holdTypedKeys("pane");
    press("a");
    expect(takeTypedKeys("other", textField())).toBe(false);
    document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(press("b").defaultPrevented).toBe(false);
    expect(takeTypedKeys("pane", textField())).toBe(false);
  });

  it("hands the keys to a pane's field once it is shown, or at once to one already shown", async () => {
    function Pane() {
      const [field, setField] = useState<HTMLInputElement | null>(null);
      useTypedKeysTarget("pane", () => field);
      return <input aria-label="DataType" ref={setField} />;
    }
    const frame = () => act(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    holdTypedKeys("pane");
    press("F");
    const { getByRole, unmount } = render(<Pane />);
    press("l");
    await frame();
    await frame();
    const field = getByRole("textbox", { name: "DataType" }) as HTMLInputElement;
    expect(field.value).toBe("Fl");
    expect(document.activeElement).toBe(field);
    // Chosen again while shown: the same field, its text selected, so the new keys replace it.
    field.blur();
    holdTypedKeys("pane");
    press("o");
    await frame();
    await frame();
    expect(field.value).toBe("o");
    holdTypedKeys("pane");
    await frame();
    await frame();
    expect([field.value, field.selectionStart, field.selectionEnd]).toEqual(["o", 0, 1]);
    expect(document.activeElement).toBe(field);
    unmount();
  });

  it("gives the keys back when the pane shows no field", async () => {
    function Pane() {
      useTypedKeysTarget("pane", () => null);
      return <p>No field</p>;
    }
    holdTypedKeys("pane");
    render(<Pane />);
    expect(press("a").defaultPrevented).toBe(true);
    await act(async () => {
      for (let frame = 0; frame < 61; frame += 1) await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    expect(press("b").defaultPrevented).toBe(false);
  });
});
