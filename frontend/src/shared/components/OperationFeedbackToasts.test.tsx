import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { dismissOperationFeedback, operationFeedbackEntries, showOperationFeedback } from "../operation-feedback";
import { OperationFeedbackToasts } from "./OperationFeedbackToasts";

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
