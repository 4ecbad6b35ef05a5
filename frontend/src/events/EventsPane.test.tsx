import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { EventItemDialog } from "./EventsPane";
import { defaultEventItemSettings } from "./event-model";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const shared = "This query shares subexpressions; keep it in Query mode to preserve those references";

// The native normalisation of a query that is valid as text but has no blocks.
function bridge() {
  const asked: string[] = [];
  return {
    asked,
    sendOperations: vi.fn(async (batch: readonly Record<string, unknown>[]) => {
      const operation = batch[0];
      asked.push(String(operation.operation));
      if (operation.operation !== "NormalizeEventWhere") return [{ serviceResult: 0, result: {} }];
      return [{ serviceResult: 0, result: { filterJson: '{"Elements":[]}', query: String(operation.query ?? ""), model: null, elementIds: [], visualError: shared, queryError: "" } }];
    }),
  };
}

describe("EventItemDialog", () => {
  it("keeps the refusal of a switch to Visual made right after typing, past the check of that typing", async () => {
    vi.useFakeTimers();
    const fake = bridge();
    render(
      <EventItemDialog
        state={{ mode: "add", settings: { ...defaultEventItemSettings(), whereMode: "query" } }}
        bridge={fake as never}
        subscriptions={[]}
        busy={false}
        onSave={async () => undefined}
        onClose={() => undefined}
      />,
    );
    fireEvent.change(screen.getByLabelText("Expression"), { target: { value: "$e0 FOR $e0 := (ISNULL /Message)" } });
    fireEvent.click(screen.getByRole("button", { name: "Visual" }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(fake.asked).toContain("NormalizeEventWhere");
    expect(screen.getByRole("alert").textContent).toBe(shared);
    expect(screen.getByLabelText("Expression")).toHaveProperty("value", "$e0 FOR $e0 := (ISNULL /Message)");
  });
});
