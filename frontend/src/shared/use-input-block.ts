// Keeps the user's input from the elements inside `host` while `blocked`, without `inert`:
// WebKit restyles the whole subtree of an element whose `inert` changes, which for a pane full
// of tables cost the frame that draws the tree's new rows beside it 15–25 ms, twice per click.
// The events are stopped on their way down, at the host, before any listener inside sees them
// (React's own listeners sit at the root and hear of an event only when it comes back up).
import { useLayoutEffect, type RefObject } from "react";

const blockedEvents = [
  "pointerdown",
  "pointerup",
  "mousedown",
  "mouseup",
  "click",
  "dblclick",
  "auxclick",
  "contextmenu",
  "keydown",
  "keypress",
  "keyup",
  "beforeinput",
  "paste",
  "cut",
  "dragstart",
  "dragover",
  "drop",
] as const;

function swallow(event: Event): void {
  event.stopPropagation();
  event.preventDefault();
}

export function useInputBlock(host: RefObject<HTMLElement | null>, blocked: boolean): void {
  useLayoutEffect(() => {
    const element = host.current;
    if (!blocked || !element) return;
    for (const type of blockedEvents) element.addEventListener(type, swallow, true);
    return () => {
      for (const type of blockedEvents) element.removeEventListener(type, swallow, true);
    };
  }, [host, blocked]);
}
