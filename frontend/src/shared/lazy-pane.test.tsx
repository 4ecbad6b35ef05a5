import { Component, type ReactNode } from "react";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AfterPaneCode, lazyPane, PaneSuspense } from "./lazy-pane";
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

describe("AfterPaneCode", () => {
  function pending<T>() {
    let resolve!: (value: T) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  }

  // The content around a lazy part is not rendered while that part's code is coming, only to be
  // thrown away when the part suspends; the pane shows the boundary's fallback, then the content.
  it("renders the content only once its lazy parts are in, and at once when they already are", async () => {
    const code = pending<typeof Greeting>();
    const Part = lazyPane(() => code.promise);
    const renders = vi.fn();
    function Content({ name }: { name: string }) {
      renders();
      return <Part name={name} />;
    }
    const first = render(
      <PaneSuspense>
        <AfterPaneCode panes={[Part]}>
          <Content name="first" />
        </AfterPaneCode>
      </PaneSuspense>,
    );
    expect(first.container.innerHTML).toBe('<div aria-busy="true"></div>');
    expect(renders).not.toHaveBeenCalled();
    await act(async () => code.resolve(Greeting));
    expect(screen.getByText("Hello first")).toBeTruthy();
    expect(renders).toHaveBeenCalledTimes(1);
    first.unmount();

    render(
      <PaneSuspense>
        <AfterPaneCode panes={[Part]}>
          <Content name="again" />
        </AfterPaneCode>
      </PaneSuspense>,
    );
    expect(screen.getByText("Hello again")).toBeTruthy();
  });

  it("renders the content after a failed load, so that its lazy part reports the failure", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const Part = lazyPane<{ name: string }>(() => Promise.reject(new Error("chunk missing")));
    render(
      <Boundary>
        <PaneSuspense>
          <AfterPaneCode panes={[Part]}>
            <Part name="missing" />
          </AfterPaneCode>
        </PaneSuspense>
      </Boundary>,
    );
    expect(await screen.findByText("failed")).toBeTruthy();
  });
});
