// One shared one-second tick for every visible sparkline. It runs only while a sparkline
// listens and the document is visible, so a hidden window costs nothing.
import { documentVisible, subscribeDocumentVisibility } from "../shared/document-visibility";

type Listener = () => void;

const listeners = new Set<Listener>();
let timer: ReturnType<typeof setInterval> | undefined;
let stopWatching: (() => void) | undefined;

function update(): void {
  if (listeners.size > 0 && documentVisible()) {
    timer ??= setInterval(() => {
      for (const listener of [...listeners]) listener();
    }, 1000);
  } else if (timer !== undefined) {
    clearInterval(timer);
    timer = undefined;
  }
}

export function subscribeSparklineClock(listener: Listener): () => void {
  listeners.add(listener);
  stopWatching ??= subscribeDocumentVisibility((visible) => {
    update();
    // A window that comes back shows the current time at once.
    if (visible) for (const entry of [...listeners]) entry();
  });
  update();
  return () => {
    listeners.delete(listener);
    update();
  };
}
