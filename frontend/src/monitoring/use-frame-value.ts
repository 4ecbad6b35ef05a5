// Follows a fast-changing value at most once per animation frame. A change that `mayWait`
// refuses (rows added or removed) is shown at once; the others are folded into the next frame,
// so a burst of notifications costs one render of the table.
import { useEffect, useRef, useState } from "react";

const nextFrame = (callback: () => void): (() => void) => {
  if (typeof requestAnimationFrame === "function") {
    const frame = requestAnimationFrame(callback);
    return () => cancelAnimationFrame(frame);
  }
  const timer = setTimeout(callback, 16);
  return () => clearTimeout(timer);
};

export function useFrameValue<T>(value: T, mayWait: (shown: T, next: T) => boolean): T {
  const [shown, setShown] = useState(value);
  const latest = useRef(value);
  latest.current = value;
  const cancel = useRef<(() => void) | undefined>(undefined);
  const immediate = shown !== value && !mayWait(shown, value);
  if (immediate) setShown(value);

  useEffect(() => {
    if (shown === value || cancel.current) return;
    cancel.current = nextFrame(() => {
      cancel.current = undefined;
      setShown(latest.current);
    });
  });
  useEffect(
    () => () => {
      cancel.current?.();
      cancel.current = undefined;
    },
    [],
  );
  return immediate ? value : shown;
}
