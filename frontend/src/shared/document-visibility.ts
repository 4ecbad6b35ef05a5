// Whether the page's window is shown. WebKit marks a document hidden when its window is hidden
// or minimised; work that only paints (polling for a view, clocks, list rebuilds) waits for it
// to come back.
type Listener = (visible: boolean) => void;

const listeners = new Set<Listener>();
let watching = false;

export function documentVisible(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

/** Calls `listener` with the new visibility each time it changes; returns the unsubscribe. */
export function subscribeDocumentVisibility(listener: Listener): () => void {
  listeners.add(listener);
  if (!watching && typeof document !== "undefined") {
    watching = true;
    document.addEventListener("visibilitychange", () => {
      const visible = documentVisible();
      for (const entry of [...listeners]) entry(visible);
    });
  }
  return () => {
    listeners.delete(listener);
  };
}
