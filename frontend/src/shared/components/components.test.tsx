import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DraftScope, NumberField, Splitter, StandardDialog, useDraftError } from "./Common";
import { DialogView, DialogViewStack } from "./ui";

afterEach(cleanup);

function Draft({ message }: { message?: string }) {
  useDraftError(message);
  return null;
}

describe("StandardDialog", () => {
  it.each([
    ["a field's invalid draft", <Draft message="Bad" />, true],
    ["a draft inside an active scope", <DraftScope><Draft message="Bad" /></DraftScope>, true],
    ["a draft inside an inactive scope", <DraftScope active={false}><Draft message="Bad" /></DraftScope>, false],
    ["a number field with 2.5 for an integer", <NumberField label="Count" value={2} integer onChange={() => undefined} />, true],
    ["valid drafts only", <Draft />, false],
  ])("%s decides whether Apply is disabled", (_name, field, disabled) => {
    const onApply = vi.fn();
    render(<StandardDialog open title="Edit" onClose={() => undefined} onApply={onApply}>{field}</StandardDialog>);
    const count = screen.queryByRole("spinbutton");
    if (count) fireEvent.change(count, { target: { value: "2.5" } });
    const apply = screen.getByRole("button", { name: "Apply" });
    expect((apply as HTMLButtonElement).disabled).toBe(disabled);
    expect(screen.getByRole("dialog", { name: "Edit" })).toBeTruthy();
  });
});

describe("NumberField", () => {
  it.each([
    ["2.5", true, []],
    ["", true, []],
    ["7", false, [7]],
  ])("the draft %j for an integer shows the error %s and reports %j", (draft, error, reported) => {
    const onChange = vi.fn();
    render(<NumberField label="Count" value={2} integer onChange={onChange} />);
    const field = screen.getByRole("spinbutton", { name: "Count" });
    fireEvent.change(field, { target: { value: draft } });
    expect(field.getAttribute("aria-invalid")).toBe(String(error));
    expect(onChange.mock.calls.map((call) => call[0])).toEqual(reported);
  });
});

describe("Splitter", () => {
  it.each([
    ["vertical", "ArrowLeft", "move -8"],
    ["vertical", "ArrowRight", "move 8"],
    ["vertical", "ArrowUp", ""],
    ["horizontal", "ArrowDown", "move 8"],
    ["horizontal", "Home", "reset"],
  ] as const)("%s: %s gives %j", (orientation, key, outcome) => {
    const calls: string[] = [];
    render(<Splitter orientation={orientation} label="Resize tree" onMove={(d) => calls.push(`move ${d}`)} onReset={() => calls.push("reset")} />);
    const splitter = screen.getByRole("separator", { name: "Resize tree" });
    const event = fireEvent.keyDown(splitter, { key });
    expect(calls.join()).toBe(outcome);
    expect(event).toBe(outcome === "");
  });

  it("moves by the pointer's travel while captured and resets on a double click", () => {
    const calls: string[] = [];
    render(<Splitter orientation="vertical" label="Resize" onMove={(d) => calls.push(`move ${d}`)} onReset={() => calls.push("reset")} />);
    const splitter = screen.getByRole("separator", { name: "Resize" });
    fireEvent.pointerMove(splitter, { clientX: 5 });
    fireEvent.pointerDown(splitter, { clientX: 10 });
    fireEvent.pointerMove(splitter, { clientX: 25 });
    fireEvent.pointerMove(splitter, { clientX: 20 });
    fireEvent.pointerUp(splitter);
    fireEvent.pointerMove(splitter, { clientX: 40 });
    fireEvent.doubleClick(splitter);
    expect(calls).toEqual(["move 15", "move -5", "reset"]);
  });
});

describe("DialogView", () => {
  function Views() {
    const [view, setView] = useState(0);
    const [hideField, setHideField] = useState(false);
    return (
      <>
        <button onClick={() => setView((v) => 1 - v)}>switch</button>
        <button onClick={() => setHideField(true)}>hide</button>
        <DialogViewStack>
          <DialogView active={view === 0} aria-label="first">
            <input aria-label="name" hidden={hideField} />
          </DialogView>
          <DialogView active={view === 1} aria-label="second">
            <input aria-label="other" />
          </DialogView>
        </DialogViewStack>
      </>
    );
  }

  it("focuses the view first, then restores the field last focused unless it was hidden", () => {
    render(<Views />);
    const first = document.querySelector('[aria-label="first"]')!;
    expect(document.activeElement).toBe(first);
    act(() => (screen.getByLabelText("name") as HTMLElement).focus());
    fireEvent.click(screen.getByText("switch"));
    expect(document.activeElement).toBe(document.querySelector('[aria-label="second"]'));
    fireEvent.click(screen.getByText("switch"));
    expect(document.activeElement).toBe(screen.getByLabelText("name"));
    fireEvent.click(screen.getByText("switch"));
    fireEvent.click(screen.getByText("hide"));
    fireEvent.click(screen.getByText("switch"));
    expect(document.activeElement).toBe(first);
  });
});
