import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

// Each test takes a fresh copy of the module, so the kit's chunk is not yet in when it starts.
async function freshKit() {
  vi.resetModules();
  return import("./deferred-kit");
}

afterEach(cleanup);

describe("the kit's controls before their chunk is in", () => {
  it("opens a menu asked for before the chunk came, with its items, and leaves a closed one unloaded", async () => {
    const kit = await freshKit();
    function Example() {
      const [anchor, setAnchor] = useState<HTMLElement | null>(null);
      return (
        <>
          <button type="button" onClick={(event) => setAnchor(event.currentTarget)}>
            Tools
          </button>
          <kit.Menu anchorEl={anchor} open={anchor !== null} onClose={() => setAnchor(null)}>
            <kit.MenuItem onClick={() => setAnchor(null)}>
              <kit.ListItemText>Settings</kit.ListItemText>
            </kit.MenuItem>
            <kit.Divider />
            <kit.MenuItem>Log History</kit.MenuItem>
          </kit.Menu>
        </>
      );
    }
    render(<Example />);
    // A closed menu draws nothing and costs nothing: the chunk is not asked for.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(kit.deferredKit()).toBeUndefined();
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Tools" }));
    const items = await screen.findAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["Settings", "Log History"]);
    expect(kit.deferredKit()).toBeDefined();

    fireEvent.click(items[0]);
    await vi.waitFor(() => expect(screen.queryByRole("menuitem")).toBeNull());
  });

  it("holds the place of a control drawn early with nothing, and draws it once the chunk is in", async () => {
    const kit = await freshKit();
    render(
      <div>
        <span>Beside</span>
        <kit.KitBoundary>
          <kit.Alert role="status" severity="success" onClose={() => undefined}>
            Connected
          </kit.Alert>
        </kit.KitBoundary>
        <kit.KitBoundary>
          <kit.IconButton aria-label="Close Discovery" />
        </kit.KitBoundary>
      </div>,
    );
    // What stands beside the controls is not held back by them.
    expect(screen.getByText("Beside")).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByRole("button")).toBeNull();

    expect((await screen.findByRole("status")).textContent).toContain("Connected");
    expect(screen.getByRole("button", { name: "Close" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Close Discovery" })).toBeTruthy();
  });
});
