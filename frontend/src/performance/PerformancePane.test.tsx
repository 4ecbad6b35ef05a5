import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandResult, OperationResult } from "../bridge/messages";
import { nodeDragType } from "../address-space";
import { PaneVisibility, PaneVisibilityProvider } from "../shared/pane-shown";
import { PerformancePane } from "./PerformancePane";
import { zeroStatistics, type PerformanceSettings } from "./performance";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

// Every poll and command waits until the test answers it, so the order of answers is the test's.
function fixture(settings: PerformanceSettings, enabled = true, visibility = new PaneVisibility(true)) {
  const polls: Deferred<OperationResult[]>[] = [];
  const commands: { command: string; params: unknown; answer: Deferred<CommandResult> }[] = [];
  const bridge = {
    sendOperations: vi.fn(() => {
      const next = deferred<OperationResult[]>();
      polls.push(next);
      return next.promise;
    }),
    sendCommand: vi.fn((command: string, params: Record<string, unknown> = {}) => {
      const answer = deferred<CommandResult>();
      commands.push({ command, params, answer });
      return answer.promise;
    }),
  };
  const onSettings = vi.fn();
  const view = render(
    <PaneVisibilityProvider value={visibility}>
      <PerformancePane bridge={bridge} enabled={enabled} settings={settings} onSettings={onSettings} />
    </PaneVisibilityProvider>,
  );
  const answerPoll = async (index: number, statistics: Record<string, unknown>) =>
    act(async () => polls[index].resolve([{ handle: index, serviceResult: 0, result: { ...zeroStatistics, ...statistics } }]));
  return { view, polls, commands, answerPoll, onSettings };
}

const temperature = { nodeId: "ns=2;s=Temperature", displayName: "Temperature", browseName: "2:Temperature", nodeClass: 2 };
const ready: PerformanceSettings = {
  nodes: [temperature],
  readsPerRequest: 1,
  clients: 1,
  outstandingPerClient: 1000,
  mode: "timed",
  durationSeconds: 10,
};

const messagesDial = () => screen.getByRole("img", { name: /^msg\/sec/ }).getAttribute("aria-label");

describe("PerformancePane", () => {
  it("discards a poll answered after a newer start, so the dials restart from zero", async () => {
    vi.useFakeTimers();
    const { polls, commands, answerPoll } = fixture(ready);
    expect(polls).toHaveLength(1);
    await answerPoll(0, { running: false, completed: 0, elapsedSeconds: 0 });

    await act(async () => vi.advanceTimersByTime(250));
    expect(polls).toHaveLength(2);
    // The second poll is still out when the user starts a run.
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    expect(commands.map((entry) => entry.command)).toEqual(["startPerformance"]);
    expect(commands[0].params).toEqual({ nodeIds: ["ns=2;s=Temperature"], readsPerRequest: 1, clients: 1, outstandingPerClient: 1000, durationSeconds: 10 });
    await act(async () => commands[0].answer.resolve({ handle: 9, statusCode: 0 }));
    expect(screen.getByText("Test running")).toBeTruthy();

    // The old run's counters arrive late: they must not move the new run's dials.
    await answerPoll(1, { running: true, completed: 5000000, bytes: 4000, elapsedSeconds: 10 });
    expect(messagesDial()).toBe("msg/sec: 0.0");

    await act(async () => vi.advanceTimersByTime(250));
    await answerPoll(2, { running: true, completed: 1000, elapsedSeconds: 0.5 });
    expect(messagesDial()).toBe("msg/sec: 2,000");
  });

  it("names the status of a refused start and stops a run it started when it goes away", async () => {
    const { view, commands, answerPoll } = fixture(ready);
    await answerPoll(0, {});
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await act(async () => commands[0].answer.resolve({ handle: 1, statusCode: 0x80af0000 }));
    expect(screen.getByRole("alert").textContent).toBe(
      "Unable to start benchmark: BadInvalidState. Use the native app and a connected, authorized test server.",
    );
    view.unmount();
    expect(commands.map((entry) => [entry.command, entry.params])).toEqual([
      ["startPerformance", expect.anything()],
      ["stopPerformance", {}],
    ]);
  });

  it("polls only while its pane shows, and stops a run it started when hidden", async () => {
    vi.useFakeTimers();
    const visibility = new PaneVisibility(true);
    const { polls, commands, answerPoll } = fixture(ready, true, visibility);
    await answerPoll(0, {});
    fireEvent.click(screen.getByRole("button", { name: "Start" }));
    await act(async () => commands[0].answer.resolve({ handle: 1, statusCode: 0 }));

    act(() => visibility.set(false));
    expect(commands.map((entry) => entry.command)).toEqual(["startPerformance", "stopPerformance"]);
    const asked = polls.length;
    await act(async () => vi.advanceTimersByTime(2000));
    expect(polls).toHaveLength(asked);

    // Shown again, it asks at once and then every interval.
    act(() => visibility.set(true));
    expect(polls).toHaveLength(asked + 1);
    await answerPoll(asked, {});
    await act(async () => vi.advanceTimersByTime(250));
    expect(polls).toHaveLength(asked + 2);
  });

  it("leaves a run it did not start alone and reports the status a run stopped on", async () => {
    const { view, commands, answerPoll } = fixture(ready);
    await answerPoll(0, { running: false, statusCode: 0x80340000, elapsedSeconds: 2, completed: 10 });
    expect(screen.getByRole("alert").textContent).toBe("Benchmark stopped on status BadNodeIdUnknown.");
    view.unmount();
    expect(commands).toHaveLength(0);
  });

  it("refuses an Object dropped on Nodes to read and takes a Variable", async () => {
    const { onSettings, answerPoll } = fixture({ ...ready, nodes: [] });
    await answerPoll(0, {});
    const region = screen.getByRole("group", { name: "Nodes to read" });
    const drop = (payload: object) =>
      fireEvent.drop(region, {
        dataTransfer: { types: [nodeDragType], getData: (type: string) => (type === nodeDragType ? JSON.stringify(payload) : "") },
      });
    drop({ ...temperature, nodeId: "ns=2;s=Kettle", displayName: "Kettle", nodeClass: 1 });
    expect(screen.getByRole("alert").textContent).toBe("Drop a Variable or VariableType to read its Value attribute.");
    expect(onSettings).not.toHaveBeenCalled();
    drop(temperature);
    expect(onSettings).toHaveBeenCalledWith({ ...ready, nodes: [temperature] });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("asks to connect and cannot start while disconnected", async () => {
    const { answerPoll } = fixture(ready, false);
    await answerPoll(0, {});
    expect(screen.getByText("Connect to a test server to start.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Start" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
