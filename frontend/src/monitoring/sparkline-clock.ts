// One shared one-second tick for every visible sparkline. It runs only while a sparkline
// listens and the document is visible, so a hidden window costs nothing.
type Listener = () => void;

const listeners = new Set<Listener>();
let timer: ReturnType<typeof setInterval> | undefined;
let watching = false;

function update(): void {
  const visible = typeof document === "undefined" || document.visibilityState !== "hidden";
  if (listeners.size > 0 && visible) {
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
  if (!watching && typeof document !== "undefined") {
    watching = true;
    document.addEventListener("visibilitychange", () => {
      update();
      // A window that comes back shows the current time at once.
      if (document.visibilityState !== "hidden") for (const entry of [...listeners]) entry();
    });
  }
  update();
  return () => {
    listeners.delete(listener);
    update();
  };
}
