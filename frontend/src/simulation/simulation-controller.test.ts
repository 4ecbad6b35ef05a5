import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeClient } from "../bridge/client";
import { fakeBridge, type FakeBridge } from "../bridge/tests/fake-bridge";
import { logFlushMilliseconds, readingIntervalMilliseconds as interval, SimulationController } from "./simulation-controller";
import { processVariables } from "./simulation-model";

const state = (status: string, extra: Record<string, unknown> = {}) => ({
  type: "simulationState",
  status,
  port: 4841,
  allowRemote: false,
  speed: 1,
  endpointUrl: "opc.tcp://localhost:4841",
  error: "",
  remoteUrls: [],
  logs: [],
  logSequence: 0,
  ...extra,
});

const values: Record<string, string> = {
  "ns=1;i=1201": '{"UaType":12,"Value":"Filling"}',
  "ns=1;i=1202": '{"UaType":6,"Value":1}',
  "ns=1;i=1204": '{"UaType":11,"Value":85}',
  "ns=1;i=1205": '{"UaType":1,"Value":true}',
  "ns=1;i=1206": '{"UaType":11,"Value":10}',
  "ns=1;i=1301": '{"UaType":11,"Value":40}',
  "ns=1;i=1302": '{"UaType":11,"Value":20}',
  "ns=1;i=1401": '{"UaType":11,"Value":0}',
  "ns=1;i=1501": '{"UaType":1,"Value":true}',
  "ns=1;i=1502": '{"UaType":1,"Value":false}',
  "ns=1;i=1503": '{"UaType":1,"Value":false}',
  "ns=1;i=1603": '{"UaType":12,"Value":"cycle 1: Batch started: filling kettle with wash"}',
};

let bridge: FakeBridge;
let client: BridgeClient;
let controller: SimulationController;

const settle = () => vi.advanceTimersByTimeAsync(0);
const lastCommand = () => bridge.commands[bridge.commands.length - 1];
const commandNames = () => bridge.commands.map((command) => command.command);

async function answerCommand(statusCode = 0, extra: Record<string, unknown> = {}) {
  bridge.commandResult({ handle: lastCommand().handle, statusCode, ...extra });
  await settle();
}

// Answers the latest operation batch with the server's current values.
async function answerReads() {
  const batch = bridge.operationBatches[bridge.operationBatches.length - 1];
  for (const operation of batch) {
    const nodeId = (operation.nodeToRead as { nodeId: string }).nodeId;
    bridge.result({ handle: operation.handle, serviceResult: 0, result: { valueText: values[nodeId] } });
  }
  await settle();
}

async function connectedRun() {
  bridge.notification([state("stopped")]);
  controller.setSpeedPosition(1);
  bridge.notification([state("running")]);
  await settle();
  await answerCommand(); // setClientConfiguration
  await answerCommand(); // connect
  // The speed chosen before the start, written once connected.
  bridge.result({ handle: bridge.operationBatches[0][0].handle, serviceResult: 0, result: 0 });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  bridge = fakeBridge(0);
  client = new BridgeClient(bridge);
  controller = new SimulationController(client, { port: 4840, allowRemote: false, speed: 1 }, () => new Date(2026, 0, 1, 8));
  controller.start();
});

afterEach(() => {
  controller.dispose();
  client.dispose();
  vi.useRealTimers();
});

describe("starting and stopping the server", () => {
  it("refuses a port out of range with a sentence and starts with the chosen settings", async () => {
    expect(commandNames()).toEqual(["getSimulationState"]);
    bridge.notification([state("stopped", { port: 4840 })]);
    controller.setPort("80");
    await controller.startServer();
    expect(controller.current().error).toBe("Enter a port from 1024 to 65535.");
    expect(commandNames()).toEqual(["getSimulationState"]);

    controller.setPort("4841");
    controller.setAllowRemote(true);
    controller.setSpeedPosition(2);
    const started = controller.startServer();
    expect(controller.current().busy).toBe(true);
    expect(lastCommand()).toMatchObject({
      command: "startSimulationServer",
      params: { port: 4841, allowRemote: true, speed: 100 },
    });
    await answerCommand(0x80af0000, { statusCodeName: "BadInvalidState" });
    await started;
    expect(controller.current()).toMatchObject({
      busy: false,
      error: "The simulation server could not start (BadInvalidState).",
    });
  });

  it("keeps the settings of a server that already runs when the window opens", () => {
    bridge.notification([state("running", { port: 50000, speed: 100, allowRemote: true })]);
    expect(controller.current()).toMatchObject({ port: "50000", speedPosition: 2, allowRemote: true });
  });

  it("leaves the server with its own session before it stops it, and drops the readings", async () => {
    await connectedRun();
    await vi.advanceTimersByTimeAsync(0);
    await answerReads();
    expect(controller.current().readings?.state).toBe("Filling");

    const stopping = controller.stopServer();
    expect(lastCommand().command).toBe("disconnect");
    await answerCommand();
    expect(lastCommand().command).toBe("stopSimulationServer");
    await answerCommand();
    await stopping;
    expect(controller.current()).toMatchObject({ connection: "disconnected", readings: null, busy: false });
  });
});

describe("the window's own connection", () => {
  it("connects to the running server's endpoint, sets the chosen speed and polls the readings", async () => {
    await connectedRun();
    const configure = bridge.commands.find((command) => command.command === "setClientConfiguration");
    expect(JSON.parse(String(configure?.params.jsonConfig))).toEqual({ endpointUrl: "opc.tcp://localhost:4841" });
    expect(controller.current().connection).toBe("connected");
    // The server runs at 1×; the window asked for 10× before it started.
    const speedWrite = bridge.operationBatches[0][0];
    expect(speedWrite).toMatchObject({ operation: "WriteTypedValue", nodeId: "ns=1;i=1206", dataTypeId: "i=11", valueJson: '{"UaType":11,"Value":10}' });

    await vi.advanceTimersByTimeAsync(0);
    const reads = bridge.operationBatches[1];
    expect(reads.map((operation) => (operation.nodeToRead as { nodeId: string }).nodeId)).toEqual(
      processVariables.map((variable) => variable.nodeId),
    );
    await answerReads();
    expect(controller.current().readings).toMatchObject({ temperature: 20, kettleLevel: 40, fillValve: true });
    // The next reading follows a second later.
    await vi.advanceTimersByTimeAsync(interval - 1);
    expect(bridge.operationBatches).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.operationBatches).toHaveLength(3);
  });

  it("keeps its snapshot when a reading brings the same values, and replaces it when one changed", async () => {
    await connectedRun();
    bridge.result({ handle: bridge.operationBatches[0][0].handle, serviceResult: 0, result: 0 });
    await vi.advanceTimersByTimeAsync(0);
    await answerReads();
    // The speed write is confirmed by the reading that started after its answer.
    await vi.advanceTimersByTimeAsync(interval);
    await answerReads();
    const shown = controller.current();
    expect(shown.pending).toEqual({});
    await vi.advanceTimersByTimeAsync(interval);
    await answerReads();
    expect(controller.current()).toBe(shown);
    values["ns=1;i=1302"] = '{"UaType":11,"Value":20.5}';
    await vi.advanceTimersByTimeAsync(interval);
    await answerReads();
    expect(controller.current().readings?.temperature).toBe(20.5);
  });

  it("shows a switched actuator until a reading after the write confirms it, and says so when a write fails", async () => {
    await connectedRun();
    await vi.advanceTimersByTimeAsync(0);
    await answerReads();
    controller.setActuator("heater", true);
    expect(controller.current().pending).toMatchObject({ heater: true });
    const write = bridge.operationBatches[bridge.operationBatches.length - 1][0];
    expect(write).toMatchObject({ nodeId: "ns=1;i=1503", valueJson: '{"UaType":1,"Value":true}' });

    // A reading that started before the write was answered does not clear it.
    await vi.advanceTimersByTimeAsync(interval);
    bridge.result({ handle: write.handle, serviceResult: 0, result: 0 });
    await answerReads();
    expect(controller.current().pending).toMatchObject({ heater: true });
    values["ns=1;i=1503"] = '{"UaType":1,"Value":true}';
    await vi.advanceTimersByTimeAsync(interval);
    await answerReads();
    expect(controller.current().pending).toEqual({});
    expect(controller.current().readings?.heater).toBe(true);

    controller.setActuator("drainValve", true);
    const refused = bridge.operationBatches[bridge.operationBatches.length - 1][0];
    bridge.result({ handle: refused.handle, serviceResult: 0x803b0000 });
    await settle();
    expect(controller.current().pending).toEqual({});
    expect(controller.current().error).toMatch(/^Could not switch the drain valve: Bad/);
    values["ns=1;i=1503"] = '{"UaType":1,"Value":false}';
  });
});

describe("the server log", () => {
  it("takes the server's lines once, the session's own log and each new process event", async () => {
    // What the server still holds of its current run when the window opens is shown too.
    bridge.notification([state("stopped", { logs: ["Server stopped."], logSequence: 1 })]);
    expect(controller.current().logs.map((row) => row.message)).toEqual(["Server stopped."]);
    bridge.notification([
      state("starting", { logs: ["[2026-01-01 08:00:01.500 (UTC+0000)] info/server\tListening"], logSequence: 2 }),
      { type: "log", timestamp: "08:00:02.000", level: "info", category: "Client", message: "Connecting" },
    ]);
    bridge.notification([state("starting", { logs: ["[2026-01-01 08:00:01.500 (UTC+0000)] info/server\tListening"], logSequence: 2 })]);
    expect(controller.current().logs.map((row) => `${row.category}: ${row.message}`)).toEqual([
      "Server: Server stopped.",
      "Server: Listening",
      "Client: Connecting",
    ]);
    controller.clearLog();
    expect(controller.current().logs).toEqual([]);

    bridge.notification([state("running", { logSequence: 2 })]);
    await settle();
    await answerCommand();
    await answerCommand();
    await vi.advanceTimersByTimeAsync(0);
    await answerReads();
    await vi.advanceTimersByTimeAsync(interval);
    await answerReads();
    expect(controller.current().logs.map((row) => row.message)).toEqual([
      "Process event: cycle 1: Batch started: filling kettle with wash",
    ]);
  });
});

describe("what a window repaints", () => {
  const logRow = (message: string, level = "debug") => ({ type: "log", timestamp: "08:00:00.000", level, category: "Client", message });

  it("shows a stream of log rows once a flush interval, every row kept", async () => {
    bridge.notification([state("stopped")]);
    let changes = 0;
    const stop = controller.subscribe(() => (changes += 1));
    for (let index = 0; index < 40; index += 1) {
      bridge.notification([logRow(`row ${index}`)]);
      await vi.advanceTimersByTimeAsync(logFlushMilliseconds / 40);
    }
    await vi.advanceTimersByTimeAsync(logFlushMilliseconds);
    stop();
    // The first row at once, the rest with the timer: two or three repaints, not forty.
    expect(changes).toBeLessThanOrEqual(3);
    expect(controller.current().logs.filter((row) => row.message.startsWith("row "))).toHaveLength(40);
  });

  it("keeps the server's rows when the client's Debug rows overflow the log", async () => {
    bridge.notification([state("stopped", { logs: ["Server stopped."], logSequence: 1 })]);
    bridge.notification(Array.from({ length: 10050 }, (_row, index) => logRow(`debug ${index}`)));
    await vi.advanceTimersByTimeAsync(logFlushMilliseconds);
    const logs = controller.current().logs;
    expect(logs[0].message).toBe("Server stopped.");
    expect(logs.filter((row) => row.level === "debug")).toHaveLength(10000);
    expect(logs[logs.length - 1].message).toBe("debug 10049");
  });

  it("shows the rows that came between two readings with the next reading, in one repaint", async () => {
    await connectedRun();
    await vi.advanceTimersByTimeAsync(0);
    await answerReads();
    let changes = 0;
    const stop = controller.subscribe(() => (changes += 1));
    for (let index = 0; index < 12; index += 1) bridge.notification([logRow(`read ${index}`)]);
    await vi.advanceTimersByTimeAsync(interval);
    expect(changes).toBe(0);
    await answerReads();
    stop();
    expect(changes).toBe(1);
    expect(controller.current().logs.filter((row) => row.message.startsWith("read "))).toHaveLength(12);
  });

  it("reads and repaints nothing while hidden, and catches up at once when shown", async () => {
    await connectedRun();
    await vi.advanceTimersByTimeAsync(0);
    await answerReads();
    const batches = bridge.operationBatches.length;
    const shown = controller.current();

    controller.setVisible(false);
    bridge.notification([logRow("while hidden", "info")]);
    await vi.advanceTimersByTimeAsync(10 * interval);
    expect(bridge.operationBatches).toHaveLength(batches);
    expect(controller.current()).toBe(shown);

    controller.setVisible(true);
    expect(controller.current().logs.map((row) => row.message)).toContain("while hidden");
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.operationBatches).toHaveLength(batches + 1);
  });
});
