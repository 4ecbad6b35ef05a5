import { act, cleanup, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge, type FakeBridge } from "../bridge/tests/fake-bridge";
import { useLogWindowHistory } from "./bootstrap-log";

const log = (message: string, level = "info") => ({
  type: "log",
  timestamp: "08:15:00.250",
  level,
  category: "Client",
  message,
});

let bridge: FakeBridge;
let posted: string[];

function setGlobal(name: string, value: unknown) {
  Object.defineProperty(window, name, { value, configurable: true, writable: true });
}

beforeEach(() => {
  bridge = fakeBridge(0);
  posted = [];
  setGlobal("xqBridge", bridge);
  setGlobal("xqWindow", { postMessage: (message: string) => posted.push(message) });
});

afterEach(() => {
  cleanup();
  setGlobal("xqBridge", undefined);
  setGlobal("xqWindow", undefined);
});

async function deliver(batch: unknown[]) {
  await act(async () => {
    bridge.notification(batch);
    await Promise.resolve();
  });
}

const messages = (history: { logs: readonly { message: string }[] }) =>
  history.logs.map((row) => row.message);

describe("the log window's history", () => {
  it("keeps only the rows after a clearing in the same batch", async () => {
    const { result } = renderHook(() => useLogWindowHistory());
    await deliver([log("before")]);
    await deliver([log("a"), { type: "logHistoryCleared" }, log("b"), log("c")]);
    expect(messages(result.current)).toEqual(["b", "c"]);
    expect(result.current.maximumRows).toBe(10000);
  });

  it("receives batches that arrived before the window subscribed", async () => {
    bridge.notification([log("early")]);
    const { result } = renderHook(() => useLogWindowHistory());
    await act(async () => {
      await Promise.resolve();
    });
    expect(messages(result.current)).toEqual(["early"]);
  });

  it.each([
    [50, 100],
    [0, 100],
    [Number.NaN, 100],
    [250000, 100000],
    [2000, 2000],
  ])("a limit of %d keeps %d rows and tells the native side", async (requested, limit) => {
    const { result } = renderHook(() => useLogWindowHistory());
    await deliver(Array.from({ length: 150 }, (_, index) => log(`row ${index}`)));
    act(() => result.current.updateMaximumRows(requested));
    expect(result.current.maximumRows).toBe(limit);
    expect(result.current.logs).toHaveLength(Math.min(150, limit));
    expect(result.current.logs.at(-1)!.message).toBe("row 149");
    expect(posted).toEqual([`log-history-limit:${limit}`]);
    await deliver([log("newest")]);
    expect(result.current.logs).toHaveLength(Math.min(151, limit));
  });

  it("clears its rows and asks the native side to clear its history", async () => {
    const { result } = renderHook(() => useLogWindowHistory());
    await deliver([log("a")]);
    act(() => result.current.clear());
    expect(result.current.logs).toEqual([]);
    expect(posted).toEqual(["clear-log-history"]);
  });

  it("follows the application settings while mounted and lets the bridge go on unmount", async () => {
    const { applicationSettings, defaultApplicationSettings } = await import(
      "../settings/application-settings"
    );
    const { unmount } = renderHook(() => useLogWindowHistory());
    const settings = { ...defaultApplicationSettings(), appearance: "dark" };
    await deliver([{ type: "applicationSettings", settings }]);
    expect(applicationSettings().appearance).toBe("dark");
    unmount();
    const handler = bridge.handlers.notification!;
    expect(() => handler([log("late")])).not.toThrow();
  });

  it("fails to render without the native bridge", () => {
    setGlobal("xqBridge", undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => renderHook(() => useLogWindowHistory())).toThrow(
      "Missing native xq\\Torvan bridge",
    );
  });
});

describe("the log window", () => {
  it("mounts a workbench element that shows the rows, and lets them all go when released", async () => {
    const { mountApplication } = await import("./bootstrap-log");
    const root = document.createElement("div");
    document.body.append(root);
    let release: () => void = () => undefined;
    await act(async () => {
      release = mountApplication(root);
    });
    await deliver([log("connected", "warning")]);
    const section = screen.getByRole("region", { name: "Application log" });
    expect(section.hasAttribute("data-xq-workbench")).toBe(true);
    const cell = await screen.findByText("connected");
    expect(cell.closest('[role="row"]')!.classList.contains("xq-log-warning")).toBe(true);
    expect(screen.getByRole("grid", { name: "Log History" })).toBeTruthy();
    // The hidden window's page holds nothing, and no longer listens for rows.
    act(() => release());
    expect(root.childElementCount).toBe(0);
    await deliver([log("while hidden")]);
    expect(root.childElementCount).toBe(0);
    root.remove();
  });
});
