import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeBridge, type FakeBridge } from "../bridge/tests/fake-bridge";
import { loadsSettled } from "../shared/on-demand";
import { mountApplication } from "./bootstrap-main";

let bridge: FakeBridge;
let host: HTMLElement;
// The view's own root: unmounted before the test ends, so none of its work (a frame it waits
// for, a render it scheduled) is left to run after the test page is gone.
let unmount: (() => void) | undefined;

function setGlobal(name: string, value: unknown) {
  Object.defineProperty(window, name, { value, configurable: true, writable: true });
}

beforeEach(() => {
  bridge = fakeBridge(0);
  setGlobal("xqBridge", bridge);
  setGlobal("xqWindow", { postMessage: () => {} });
  host = document.createElement("div");
  document.body.append(host);
});

afterEach(async () => {
  // The mounted view asks for the tree after its first painted frame; its render when it comes
  // must happen while this page is still here.
  await act(async () => {
    await loadsSettled();
  });
  act(() => unmount?.());
  unmount = undefined;
  cleanup();
  host.remove();
  setGlobal("xqBridge", undefined);
  setGlobal("xqWindow", undefined);
});

describe("the main view", () => {
  it("mounts the frame: title bar, then pane bar and work area, and saves a chosen appearance", async () => {
    await act(async () => {
      unmount = mountApplication(host);
    });
    const app = host.querySelector(".xq-app[data-xq-workbench]")!;
    expect(app).not.toBeNull();
    expect(app.firstElementChild!.matches("header.xq-titlebar")).toBe(true);
    expect(app.lastElementChild!.matches(".xq-workspace")).toBe(true);
    expect(screen.getByRole("tablist", { name: "Torvan panes" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Connect" })).toHaveProperty("disabled", false);

    fireEvent.click(screen.getByRole("button", { name: "Application menu" }));
    await act(async () => {
      fireEvent.click(screen.getByRole("menuitem", { name: "Dark" }));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(bridge.commands.at(-1)).toMatchObject({
      command: "setApplicationSettings",
      params: { settings: { appearance: "dark" } },
    });
  });
});
