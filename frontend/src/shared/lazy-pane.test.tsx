import { Component, type ReactNode } from "react";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { lazyPane, PaneSuspense } from "./lazy-pane";
import { panePreloadList } from "./on-demand";

class Boundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  override render() {
    return this.state.failed ? <p>failed</p> : this.props.children;
  }
}

function Greeting({ name }: { name: string }) {
  return <p>Hello {name}</p>;
}

afterEach(cleanup);

describe("lazyPane", () => {
  it("suspends on first use, then renders the loaded pane without a suspended frame", async () => {
    const Pane = lazyPane(() => Promise.resolve(Greeting));
    expect(panePreloadList).toContain(Pane.load);
    const first = render(
      <PaneSuspense>
        <Pane name="first" />
      </PaneSuspense>,
    );
    expect(first.container.querySelector('[aria-busy="true"]')).not.toBeNull();
    expect(await screen.findByText("Hello first")).toBeTruthy();
    first.unmount();

    render(
      <PaneSuspense>
        <Pane name="again" />
      </PaneSuspense>,
    );
    expect(screen.getByText("Hello again")).toBeTruthy();
  });

  it("tries the module again when the pane is shown after a failed load", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    let reachable = false;
    const importPane = vi.fn(() =>
      reachable ? Promise.resolve(Greeting) : Promise.reject(new Error("chunk missing")),
    );
    const Pane = lazyPane(importPane);
    const show = () =>
      render(
        <Boundary>
          <PaneSuspense>
            <Pane name="retry" />
          </PaneSuspense>
        </Boundary>,
      );
    const failed = show();
    expect(await screen.findByText("failed")).toBeTruthy();
    failed.unmount();

    reachable = true;
    await act(async () => {
      show();
    });
    expect(await screen.findByText("Hello retry")).toBeTruthy();
    expect(importPane.mock.calls.length).toBeGreaterThanOrEqual(2);
  });
});
