import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

// Each test takes a fresh copy of the module, so the tooltip's code is not yet in when it starts.
async function freshTooltip() {
  vi.resetModules();
  return import("./Tooltip");
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the tooltip before its code is in", () => {
  it.each([
    ["names its child with the title", {}, { name: "Tree view settings", title: null }],
    ["describes its child with a title attribute", { describeChild: true }, { name: "", title: "Tree view settings" }],
  ])("%s, before and after the code arrives", async (_case, extra, expected) => {
    const { Tooltip, loadTooltipModule } = await freshTooltip();
    const view = () => (
      <Tooltip title="Tree view settings" {...extra}>
        <button type="button" />
      </Tooltip>
    );
    const { rerender } = render(view());
    const check = () => {
      const button = screen.getByRole("button");
      expect(button.getAttribute("aria-label") ?? "").toBe(expected.name);
      expect(button.getAttribute("title")).toBe(expected.title);
    };
    check();
    await act(loadTooltipModule);
    rerender(view());
    check();
  });

  it("keeps a name the child gives itself", async () => {
    const { Tooltip } = await freshTooltip();
    render(
      <Tooltip title="Close">
        <button type="button" aria-label="Close Graph" />
      </Tooltip>,
    );
    expect(screen.getByRole("button", { name: "Close Graph" })).toBeTruthy();
  });

  it("opens for a pointer that rested on the child before the code was in", async () => {
    const { Tooltip } = await freshTooltip();
    render(
      <Tooltip title="Call method" enterDelay={0}>
        <button type="button">Call</button>
      </Tooltip>,
    );
    fireEvent.mouseOver(screen.getByRole("button"));
    expect((await screen.findByRole("tooltip")).textContent).toBe("Call method");
  });

  it("keeps its child's own element when the tooltip it was drawn with opens", async () => {
    const { Tooltip } = await freshTooltip();
    render(
      <Tooltip open title="Integer is out of range · Escape to cancel">
        <input aria-label="Edit Value[1]" defaultValue="300" />
      </Tooltip>,
    );
    const field = screen.getByRole("textbox", { name: "Edit Value[1]" });
    field.focus();
    expect((await screen.findByRole("tooltip")).textContent).toBe("Integer is out of range · Escape to cancel");
    expect(screen.getByRole("textbox", { name: "Edit Value[1]" })).toBe(field);
    expect(document.activeElement).toBe(field);
  });

  it("stays closed for a pointer that left before the delay was over", async () => {
    vi.useFakeTimers();
    const { Tooltip, loadTooltipModule } = await freshTooltip();
    render(
      <Tooltip title="Call method" enterDelay={500}>
        <button type="button">Call</button>
      </Tooltip>,
    );
    const button = screen.getByRole("button");
    fireEvent.mouseOver(button);
    fireEvent.mouseLeave(button);
    await act(async () => {
      vi.advanceTimersByTime(1000);
      await loadTooltipModule();
    });
    expect(screen.queryByRole("tooltip")).toBeNull();
  });
});

describe("the tooltip once its code is in", () => {
  it("opens after its delay and closes when the pointer leaves", async () => {
    const { Tooltip, loadTooltipModule } = await freshTooltip();
    await loadTooltipModule();
    render(
      <Tooltip title="Call method" enterDelay={0}>
        <button type="button">Call</button>
      </Tooltip>,
    );
    const button = screen.getByRole("button", { name: "Call method" });
    fireEvent.mouseOver(button);
    expect((await screen.findByRole("tooltip")).textContent).toBe("Call method");
    fireEvent.mouseLeave(button);
    await vi.waitFor(() => expect(screen.queryByRole("tooltip")).toBeNull());
  });

  it("leaves a tooltip its caller opens to the caller", async () => {
    const { Tooltip, loadTooltipModule } = await freshTooltip();
    await loadTooltipModule();
    render(
      <Tooltip open title="Bad NodeId · Escape to cancel">
        <input aria-label="Location" />
      </Tooltip>,
    );
    expect((await screen.findByRole("tooltip")).textContent).toBe("Bad NodeId · Escape to cancel");
  });
});
