import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DraftErrorProvider } from "../shared/components/draft-errors";
import { ArrayShapeEditor } from "./ArrayEditors";

afterEach(cleanup);

// The dialog around the editor sees the drafts it reports; the user must see the same reason.
function renderShape(elements: unknown[] | null, dimensions: number[]) {
  const reported = new Map<string, string>();
  const report = vi.fn((id: string, message?: string) => (message ? reported.set(id, message) : reported.delete(id)));
  const onApply = vi.fn();
  render(
    <DraftErrorProvider reportDraftError={report} valid>
      <ArrayShapeEditor elements={elements} dimensions={dimensions} makeDefault={() => 0} onApply={onApply} />
    </DraftErrorProvider>,
  );
  return { reported, onApply };
}

describe("ArrayShapeEditor", () => {
  it("holds nothing back for an absent array, and still lets it be given a shape", () => {
    const { reported, onApply } = renderShape(null, [0]);
    expect([...reported.values()]).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(onApply).toHaveBeenCalledWith([], [0]);
  });

  it("names sizes typed but not applied next to them, as the reason the form waits", () => {
    const { reported, onApply } = renderShape([1, 2], [2]);
    fireEvent.change(screen.getByLabelText("Size 1"), { target: { value: "3" } });
    expect([...reported.values()]).toEqual(["Apply the array shape changes"]);
    expect(screen.getByRole("alert").textContent).toBe("Apply the array shape changes");
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(onApply).toHaveBeenCalledWith([1, 2, 0], [3]);
  });
});
