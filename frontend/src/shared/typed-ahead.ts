// What the user types right after choosing a pane whose field is not there yet. Choosing the
// pane starts a hold: from then on text keys are kept instead of reaching whatever has the focus
// in the meantime (the closing menu, the pane's tab), and the pane's field, once it is shown,
// takes the focus with its text selected and the kept text in its place, in the next frame. Backspace edits what is kept; a pointer
// press or any other key means the user went elsewhere and ends the hold, dropping the text.
//
//   holdTypedKeys("value-editor");                     // where the pane is chosen
//   useTypedKeysTarget("value-editor", () => field);   // in the pane
import { useEffect, useRef } from "react";

type TextField = HTMLInputElement | HTMLTextAreaElement;

interface Hold {
  owner: string;
  text: string;
  end: () => void;
}

let hold: Hold | undefined;
const targets = new Map<string, Set<() => void>>();

const modifierKeys = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "Dead", "Compose"]);

function endHold(): void {
  hold?.end();
  hold = undefined;
}

/** Starts keeping what is typed for `owner`; a pane already shown takes it in the next frame. */
export function holdTypedKeys(owner: string): void {
  endHold();
  const onKeyDown = (event: KeyboardEvent) => {
    if (!hold || modifierKeys.has(event.key) || event.isComposing) return;
    const text = event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
    if (!text && event.key !== "Backspace") {
      endHold();
      return;
    }
    hold.text = text ? hold.text + event.key : hold.text.slice(0, -1);
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const onPointerDown = () => endHold();
  window.addEventListener("keydown", onKeyDown, true);
  window.addEventListener("pointerdown", onPointerDown, true);
  hold = {
    owner,
    text: "",
    end: () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("pointerdown", onPointerDown, true);
    },
  };
  for (const notify of [...(targets.get(owner) ?? [])]) notify();
}

/**
 * Focuses `field`, selects its text and types over it what was kept for `owner`, as typing does
 * (through the element's own value setter and an input event, so a controlled field sees an
 * edit). False,
 * and nothing done, when nothing is held for `owner`.
 */
export function takeTypedKeys(owner: string, field: TextField): boolean {
  if (!hold || hold.owner !== owner) return false;
  const { text } = hold;
  endHold();
  // As a field reached with the keyboard, its text selected: what is typed replaces it.
  field.focus();
  field.select();
  if (text) {
    const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(field, text);
    field.setSelectionRange(text.length, text.length);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }
  return true;
}

/**
 * The pane side: while mounted, whenever a hold for `owner` is pending, the field `find`
 * answers takes it in the next frame (after the menu that started it has closed and given the
 * focus back).
 */
export function useTypedKeysTarget(owner: string, find: () => TextField | null): void {
  const latest = useRef(find);
  latest.current = find;
  useEffect(() => {
    let frame: number | undefined;
    // The field may come a few frames after its pane; a second's worth of frames at most.
    const take = (frames = 60) => {
      if (frame !== undefined) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = undefined;
        const field = latest.current();
        if (field) takeTypedKeys(owner, field);
        else if (hold?.owner !== owner) return;
        else if (frames > 1) take(frames - 1);
        // No field came: the keys go where the focus is again.
        else endHold();
      });
    };
    let listeners = targets.get(owner);
    if (!listeners) targets.set(owner, (listeners = new Set()));
    const notify = () => take();
    listeners.add(notify);
    if (hold?.owner === owner) take();
    return () => {
      listeners.delete(notify);
      if (frame !== undefined) cancelAnimationFrame(frame);
    };
  }, [owner]);
}
