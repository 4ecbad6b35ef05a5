import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { dismissOperationFeedback, operationFeedbackEntries, showOperationFeedback } from "../operation-feedback";
import { feedbackPlacement, OperationFeedbackToasts } from "./OperationFeedbackToasts";

afterEach(() => {
  for (const entry of operationFeedbackEntries()) dismissOperationFeedback(entry.id);
});

describe("OperationFeedbackToasts", () => {
  it("shows how actions ended, errors as alerts, and lets the user dismiss a note", () => {
    render(<OperationFeedbackToasts />);
    act(() => {
      showOperationFeedback("Monitored item removed", undefined, "success");
      showOperationFeedback("Write failed", "BadUserAccessDenied (0x801F0000)", "error");
    });
    expect(screen.getByRole("status").textContent).toBe("Monitored item removed");
    expect(screen.getByRole("alert").textContent).toContain("Write failed");
    expect(screen.getByRole("alert").textContent).toContain("BadUserAccessDenied (0x801F0000)");
    fireEvent.click(screen.getAllByRole("button", { name: "Dismiss" })[0]);
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("alert")).toBeTruthy();
  });
});

describe("feedbackPlacement", () => {
  // The Add Reference dialog (600 px wide, centred) at 860 × 560 and at 1180 × 760.
  const small = { left: 130, right: 730, top: 103, bottom: 494 };
  const large = { left: 290, right: 890, top: 203, bottom: 594 };
  const one = { width: 257, height: 68 };
  it.each([
    ["no dialog", 860, undefined, one, { kind: "free" }],
    ["a dialog leaving room to its right", 1180, large, one, { kind: "beside", width: 258 }],
    ["a wide window", 1600, large, one, { kind: "beside", width: 420 }],
    ["a note over the dialog in a small window", 860, small, one, { kind: "under" }],
    ["a note above a short dialog", 860, { ...small, top: 140 }, one, { kind: "top" }],
    ["a stack reaching a short dialog", 860, { ...small, top: 140 }, { width: 257, height: 300 }, { kind: "under" }],
    ["a narrow note right of the dialog", 860, small, { width: 100, height: 300 }, { kind: "top" }],
  ])("%s", (_name, width, paper, stack, placement) => {
    expect(feedbackPlacement(width, paper, stack)).toEqual(placement);
  });
});
