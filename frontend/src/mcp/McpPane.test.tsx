import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeNotification, CommandResult } from "../bridge/messages";
import { PaneVisibility, PaneVisibilityProvider } from "../shared/pane-shown";
import { McpPane, type McpSettingsAccess } from "./McpPane";
import { defaultAccessPolicy, defaultMcpState } from "./mcp-form";

afterEach(cleanup);

function fixture(answers: Record<string, CommandResult> = {}, visibility = new PaneVisibility(true)) {
  const listeners = new Set<(notification: BridgeNotification) => void>();
  const batchListeners = new Set<(batch: readonly BridgeNotification[]) => void>();
  const sent: [string, unknown][] = [];
  const bridge = {
    sendCommand: vi.fn(async (command: string, params: Record<string, unknown> = {}) => {
      sent.push([command, params]);
      return answers[command] ?? { handle: 1, statusCode: 0 };
    }),
    subscribeNotifications: (next: (notification: BridgeNotification) => void) => {
      listeners.add(next);
      return () => listeners.delete(next);
    },
    subscribeNotificationBatches: (next: (batch: readonly BridgeNotification[]) => void) => {
      batchListeners.add(next);
      return () => batchListeners.delete(next);
    },
  };
  const saved: unknown[] = [];
  const settings: McpSettingsAccess = {
    current: () => ({ mcp: { port: 8765, allowRemote: false, requireToken: true, access: defaultAccessPolicy() }, layout: { mcpSettingsRatio: 60 } }),
    save: vi.fn(async (patch) => {
      saved.push(patch);
    }),
  };
  const view = render(
    <PaneVisibilityProvider value={visibility}>
      <McpPane bridge={bridge} settings={settings} connected />
    </PaneVisibilityProvider>,
  );
  // As the bridge client delivers: the message to the batch listeners, then each item.
  const notifyBatch = (batch: BridgeNotification[]) =>
    act(() => {
      batchListeners.forEach((listener) => listener(batch));
      for (const notification of batch) listeners.forEach((listener) => listener(notification));
    });
  const notify = (notification: BridgeNotification) => notifyBatch([notification]);
  return { view, sent, saved, notify, notifyBatch };
}

describe("McpPane", () => {
  it("offers the fieldsets and the log section the self-test looks for", () => {
    const { sent } = fixture();
    expect(screen.getByRole("group", { name: "Server status" })).toBeTruthy();
    expect(screen.getByRole("group", { name: "Access rights" })).toBeTruthy();
    const log = screen.getByRole("region", { name: "MCP log" });
    expect(within(log).getByText("MCP Log")).toBeTruthy();
    expect(within(log).getByText("Tool calls: 0")).toBeTruthy();
    expect(screen.getByLabelText("MCP port")).toHaveProperty("value", "8765");
    expect(screen.getByRole("button", { name: "About recursive access" })).toBeTruthy();
    expect(screen.getByRole("separator", { name: "Resize MCP log" })).toBeTruthy();
    expect(sent).toEqual([["getMcpState", {}]]);
  });

  it("locks the token requirement on while remote access is on", () => {
    fixture();
    const token = screen.getByRole("switch", { name: "Require bearer token" }) as HTMLInputElement;
    fireEvent.click(token);
    expect(token.checked).toBe(false);
    expect(screen.getByText("Any program on this computer can use the allowed MCP tools without a bearer token.")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Allow remote HTTP connections" }));
    expect(token.checked).toBe(true);
    expect(token.disabled).toBe(true);
    expect(screen.queryByText(/without a bearer token/)).toBeNull();
  });

  it("shows the token of a running remote server whatever its flag says", () => {
    const { notify } = fixture();
    notify({ ...defaultMcpState(), running: true, allowRemote: true, requireToken: false, token: "a1".repeat(32), remoteUrls: ["http://10.0.0.2:8765/mcp"] });
    expect(screen.getByLabelText("Bearer token")).toHaveProperty("value", "a1".repeat(32));
    expect(screen.getByLabelText("Network MCP URL")).toHaveProperty("value", "http://10.0.0.2:8765/mcp");
    expect(screen.getByLabelText("Local MCP URL")).toHaveProperty("value", "http://127.0.0.1:8765/mcp");
    expect(screen.getByRole("button", { name: "Stop MCP" })).toBeTruthy();
  });

  it("shows the host's reason for a failed start, also when it arrives after the status", async () => {
    const { notify, sent } = fixture({ startMcpServer: { handle: 2, statusCode: 0x80020000 } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start MCP" })));
    expect(sent.map(([command]) => command)).toEqual(["getMcpState", "startMcpServer"]);
    expect(sent[1][1]).toEqual({ port: 8765, access: defaultAccessPolicy(), allowRemote: false, requireToken: true });
    expect(screen.getByRole("alert").textContent).toContain("BadInternalError (0x80020000)");
    notify({ ...defaultMcpState(), error: "Could not listen on the selected IPv4 and IPv6 port" });
    expect(screen.getByRole("alert").textContent).toContain("Could not listen on the selected IPv4 and IPv6 port");
  });

  it("refuses a start with an empty whitelist and sends nothing", async () => {
    const { sent } = fixture();
    fireEvent.mouseDown(screen.getByRole("combobox", { name: "Browse and read" }));
    fireEvent.click(screen.getByRole("option", { name: "Whitelist" }));
    expect(screen.getByRole("group", { name: "Browse and read whitelist" }).textContent).toContain("Drag node here");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start MCP" })));
    expect(screen.getByRole("alert").textContent).toContain("Drop at least one node into each selected whitelist");
    expect(sent).toEqual([["getMcpState", {}]]);
  });

  it("saves an edited port once and merges tool calls into the log", async () => {
    const { saved, notify } = fixture();
    fireEvent.change(screen.getByLabelText("MCP port"), { target: { value: "70000" } });
    fireEvent.change(screen.getByLabelText("MCP port"), { target: { value: "9000" } });
    await act(async () => undefined);
    expect(saved).toEqual([{ mcp: { port: 9000, allowRemote: false, requireToken: true, access: defaultAccessPolicy() } }]);
    notify({ type: "applicationSettings", settings: { layout: { mcpSettingsRatio: 60 }, mcp: { access: defaultAccessPolicy(), port: 9000, requireToken: true, allowRemote: false } } });
    await act(async () => undefined);
    expect(saved).toHaveLength(1);
    notify({ type: "mcpAccess", id: 1, timestamp: "2025-01-02T03:04:05Z", tool: "read_node", nodeId: "i=2255", outcome: "ok", durationMs: 4, statusCode: 0 });
    notify({ ...defaultMcpState(), running: true, requests: 1 });
    expect(await screen.findByText("Tool calls: 1")).toBeTruthy();
    expect(screen.getByRole("grid", { name: "MCP access log" })).toBeTruthy();
  });

  it("keeps edits made while its own earlier saves come back, and takes another window's change", async () => {
    const { saved, notify } = fixture();
    const port = () => (screen.getByLabelText("MCP port") as HTMLInputElement).value;
    const stored = (value: number): BridgeNotification => ({
      type: "applicationSettings",
      settings: { layout: { mcpSettingsRatio: 60 }, mcp: { port: value, allowRemote: false, requireToken: true, access: defaultAccessPolicy() } },
    });
    fireEvent.change(screen.getByLabelText("MCP port"), { target: { value: "9000" } });
    await act(async () => undefined);
    fireEvent.change(screen.getByLabelText("MCP port"), { target: { value: "9001" } });
    await act(async () => undefined);
    notify(stored(9000));
    await act(async () => undefined);
    expect(port()).toBe("9001");
    notify(stored(9001));
    await act(async () => undefined);
    expect(port()).toBe("9001");
    expect(saved.map((patch) => (patch as { mcp: { port: number } }).mcp.port)).toEqual([9000, 9001]);

    notify(stored(9100));
    await act(async () => undefined);
    expect(port()).toBe("9100");
    expect(saved).toHaveLength(2);
  });

  it("folds a burst of tool calls into the log once, in id order and without repeats", async () => {
    const { notify, notifyBatch } = fixture();
    const entry = (id: number) =>
      ({ type: "mcpAccess", id, timestamp: "2025-01-02T03:04:05Z", tool: "read_node", nodeId: `i=${id}`, outcome: "ok", durationMs: 1, statusCode: 0 }) as const;
    notify({ ...defaultMcpState(), running: true });
    // One host turn: two calls that finished together, then the state counting them.
    notifyBatch([entry(2), entry(1), { ...defaultMcpState(), running: true, requests: 2 }]);
    notify({ type: "mcpHistory", entries: [entry(1), entry(2), entry(3)] });
    notify({ ...defaultMcpState(), running: true, requests: 3 });
    expect(screen.queryByText("Tool calls: 3")).toBeNull();
    expect(await screen.findByText("Tool calls: 3")).toBeTruthy();
    const grid = screen.getByRole("grid", { name: "MCP access log" });
    await waitFor(() => expect(grid.textContent).toContain("i=3"));
    expect(within(grid).getAllByText(/^i=\d$/).map((cell) => cell.textContent)).toEqual(["i=1", "i=2", "i=3"]);
    expect(screen.getByRole("button", { name: "Stop MCP" })).toBeTruthy();
  });

  it("keeps the tool calls made while its pane is hidden and draws them once shown", async () => {
    vi.useFakeTimers();
    try {
      const visibility = new PaneVisibility(true);
      const { notifyBatch } = fixture({}, visibility);
      const entry = (id: number) =>
        ({ type: "mcpAccess", id, timestamp: "2025-01-02T03:04:05Z", tool: "read_node", nodeId: `i=${id}`, outcome: "ok", durationMs: 1, statusCode: 0 }) as const;
      act(() => visibility.set(false));
      notifyBatch([entry(1), { ...defaultMcpState(), running: true, requests: 1 }]);
      notifyBatch([entry(2), { ...defaultMcpState(), running: true, requests: 2 }]);
      act(() => vi.advanceTimersByTime(3000));
      expect(screen.getByText("Tool calls: 0")).toBeTruthy();

      act(() => visibility.set(true));
      expect(screen.getByText("Tool calls: 2")).toBeTruthy();
      act(() => vi.advanceTimersByTime(100));
      const grid = screen.getByRole("grid", { name: "MCP access log" });
      expect(within(grid).getAllByText(/^i=\d$/).map((cell) => cell.textContent)).toEqual(["i=1", "i=2"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
