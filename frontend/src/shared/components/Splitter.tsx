// The splitter between two panes, a plain button with the document stylesheet's look: the main
// window's first screen draws it, without the rest of the kit.
import { useRef, type KeyboardEvent, type PointerEvent } from "react";

export interface SplitterProps {
  orientation: "vertical" | "horizontal";
  label: string;
  onMove: (delta: number) => void;
  onReset: () => void;
  valueNow?: number;
  valueMin?: number;
  valueMax?: number;
}

const splitterKeys = {
  vertical: { ArrowLeft: -8, ArrowRight: 8 },
  horizontal: { ArrowUp: -8, ArrowDown: 8 },
} as const;

export function Splitter({ orientation, label, onMove, onReset, valueNow, valueMin, valueMax }: SplitterProps) {
  const last = useRef<number | null>(null);
  const coordinate = (event: PointerEvent) => (orientation === "vertical" ? event.clientX : event.clientY);
  const onKeyDown = (event: KeyboardEvent) => {
    const step = (splitterKeys[orientation] as Record<string, number>)[event.key];
    if (step !== undefined) onMove(step);
    else if (event.key === "Home") onReset();
    else return;
    event.preventDefault();
  };
  return (
    <button
      type="button"
      className="xq-splitter"
      role="separator"
      data-orientation={orientation}
      aria-label={label}
      aria-orientation={orientation}
      aria-valuenow={valueNow}
      aria-valuemin={valueMin}
      aria-valuemax={valueMax}
      onPointerDown={(event) => {
        last.current = coordinate(event);
        event.currentTarget.setPointerCapture?.(event.pointerId);
      }}
      onPointerMove={(event) => {
        if (last.current === null) return;
        const current = coordinate(event);
        const delta = current - last.current;
        last.current = current;
        onMove(delta);
      }}
      onPointerUp={(event) => {
        last.current = null;
        event.currentTarget.releasePointerCapture?.(event.pointerId);
      }}
      onKeyDown={onKeyDown}
      onDoubleClick={onReset}
    />
  );
}
