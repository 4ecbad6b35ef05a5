import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { useInputBlock } from "./use-input-block";

function Host({ blocked, onInput }: { blocked: boolean; onInput: (what: string) => void }) {
  const host = useRef<HTMLDivElement>(null);
  useInputBlock(host, blocked);
  return (
    <div ref={host} style={{ display: "contents" }} onClick={() => onInput("host click")}>
      <button onClick={() => onInput("click")} onDoubleClick={() => onInput("dblclick")} onKeyDown={() => onInput("keydown")}>
        Value
      </button>
      <input aria-label="Field" onChange={() => onInput("change")} />
    </div>
  );
}

describe("useInputBlock", () => {
  it("keeps clicks, double clicks and keys from everything inside while blocked, and lets them through after", () => {
    const onInput = vi.fn();
    const { rerender } = render(<Host blocked onInput={onInput} />);
    const button = screen.getByRole("button", { name: "Value" });
    const native = vi.fn();
    button.addEventListener("click", native);
    fireEvent.click(button);
    fireEvent.doubleClick(button);
    fireEvent.keyDown(button, { key: "Enter" });
    const mouseDown = fireEvent.mouseDown(button);
    expect(onInput).not.toHaveBeenCalled();
    expect(native).not.toHaveBeenCalled();
    // Stopped and cancelled: no focus move or text selection starts from it either.
    expect(mouseDown).toBe(false);

    act(() => rerender(<Host blocked={false} onInput={onInput} />));
    fireEvent.click(button);
    fireEvent.doubleClick(button);
    fireEvent.keyDown(button, { key: "Enter" });
    fireEvent.change(screen.getByLabelText("Field"), { target: { value: "1" } });
    expect(onInput.mock.calls.map(([what]) => what)).toEqual(["click", "host click", "dblclick", "keydown", "change"]);
    expect(native).toHaveBeenCalledTimes(1);
  });
});
