import { describe, expect, it } from "vitest";
import {
  mainWindowConnection,
  newServerLines,
  parsePort,
  processVariables,
  readingsFrom,
  readingValue,
  sameReadings,
  serverLogEntry,
  speedPosition,
  writeValueJson,
} from "./simulation-model";

describe("the speed presets", () => {
  it.each([
    [1, 0],
    [2.5, 0],
    [3.5, 1],
    [10, 1],
    [31, 1],
    [32, 2],
    [100, 2],
    [0.1, 0],
    [Number.NaN, 0],
    [-5, 0],
  ])("speed %s sits at position %s", (speed, position) => {
    expect(speedPosition(speed)).toBe(position);
  });
});

describe("the port field", () => {
  it.each([
    ["4840", 4840],
    [" 1024 ", 1024],
    ["65535", 65535],
    ["1023", undefined],
    ["65536", undefined],
    ["48.5", undefined],
    ["-4840", undefined],
    ["", undefined],
    ["4840x", undefined],
  ])("%j reads as %s", (text, port) => {
    expect(parsePort(text)).toBe(port);
  });
});

describe("values read from the server", () => {
  it.each([
    ['{"UaType":11,"Value":85.25}', "number", 85.25],
    ['{"UaType":1,"Value":true,"Status":{}}', "boolean", true],
    ['{"UaType":12,"Value":"Heating"}', "string", "Heating"],
    ['{"UaType":12,"Value":"Heating"}', "number", undefined],
    ['{"UaType":11,"Value":"NaN"}', "number", undefined],
    ["BadNodeIdUnknown", "number", undefined],
    ["No value", "string", undefined],
    [undefined, "string", undefined],
    ['{"Status":{"Code":2150891520}}', "number", undefined],
  ] as const)("%s as a %s gives %s", (text, kind, value) => {
    expect(readingValue(text, kind)).toBe(value);
  });

  const batch = [
    '{"UaType":12,"Value":"Distilling"}',
    '{"UaType":6,"Value":3}',
    '{"UaType":11,"Value":85}',
    '{"UaType":1,"Value":false}',
    '{"UaType":11,"Value":10}',
    '{"UaType":11,"Value":88}',
    '{"UaType":11,"Value":85.4}',
    '{"UaType":11,"Value":7}',
    '{"UaType":1,"Value":false}',
    '{"UaType":1,"Value":false}',
    '{"UaType":1,"Value":true}',
    '{"UaType":12,"Value":"cycle 3: At setpoint: distilling wash into spirit"}',
  ];

  it("makes one set of readings of a whole batch, and none of a batch with a gap", () => {
    expect(readingsFrom(batch)).toEqual({
      state: "Distilling",
      cycle: 3,
      setpoint: 85,
      manualControl: false,
      speed: 10,
      kettleLevel: 88,
      temperature: 85.4,
      distillateLevel: 7,
      fillValve: false,
      drainValve: false,
      heater: true,
      lastEvent: "cycle 3: At setpoint: distilling wash into spirit",
    });
    expect(readingsFrom(batch.map((text, index) => (index === 6 ? "BadNotReadable" : text)))).toBeUndefined();
    expect(readingsFrom(batch.slice(0, 11))).toBeUndefined();
  });

  it("writes values as the DataValue JSON that the typed write decodes", () => {
    expect(writeValueJson("heater", true)).toBe('{"UaType":1,"Value":true}');
    expect(writeValueJson("speed", 100)).toBe('{"UaType":11,"Value":100}');
  });
});

describe("readings that look the same", () => {
  const texts = (change: Record<string, unknown> = {}) =>
    processVariables.map(({ key, kind }) =>
      JSON.stringify({ Value: key in change ? change[key] : kind === "number" ? 20 : kind === "boolean" ? false : "Filling" }),
    );
  const reading = (change?: Record<string, unknown>) => readingsFrom(texts(change)) ?? null;
  it.each([
    ["the same values", {}, true],
    ["a temperature finer than a tenth apart", { temperature: 20.04 }, true],
    ["a temperature a tenth apart", { temperature: 20.1 }, false],
    ["a switched heater", { heater: true }, false],
    ["another state", { state: "Heating" }, false],
  ])("%s", (_case, change, same) => {
    expect(sameReadings(reading(), reading(change))).toBe(same);
  });
  it("never takes no readings for some", () => {
    expect(sameReadings(null, reading())).toBe(false);
    expect(sameReadings(null, null)).toBe(true);
  });
});

describe("the server's output in the log", () => {
  const now = new Date(2026, 11, 19, 9, 5, 7, 42);
  it.each([
    [
      "[2026-12-19 09:02:56.076 (UTC+0000)] warn/server\tAccessControl: Unconfigured AccessControl.",
      { timestamp: "09:02:56.076", level: "warning", category: "Server", message: "AccessControl: Unconfigured AccessControl." },
    ],
    [
      "[2026-12-19 09:02:56.159 (UTC+0000)] info/network\tTCP\t| Shutting down the ConnectionManager",
      { timestamp: "09:02:56.159", level: "info", category: "Network", message: "TCP\t| Shutting down the ConnectionManager" },
    ],
    [
      "[2026-12-19 09:02:56.159 (UTC+0000)] error/channel\tConnection 5 | closed",
      { timestamp: "09:02:56.159", level: "error", category: "SecureChannel", message: "Connection 5 | closed" },
    ],
    ["Server stopped.", { timestamp: "09:05:07.042", level: "info", category: "Server", message: "Server stopped." }],
    [
      "Error: sim speed must be between 0.1 and 100",
      { timestamp: "09:05:07.042", level: "error", category: "Server", message: "Error: sim speed must be between 0.1 and 100" },
    ],
  ])("%j", (line, entry) => {
    expect(serverLogEntry(line, now)).toEqual(entry);
  });

  it("takes each line once by the server's running count, also across restarts and trimmed logs", () => {
    // Lines 0..4 logged, all still held.
    const first = newServerLines({ logs: ["a", "b", "c", "d", "e"], logSequence: 5 }, 3);
    expect(first).toEqual({ lines: ["d", "e"], taken: 5 });
    // A restart clears the held lines but the count goes on.
    expect(newServerLines({ logs: [], logSequence: 5 }, 5)).toEqual({ lines: [], taken: 5 });
    expect(newServerLines({ logs: ["f", "g"], logSequence: 7 }, 5)).toEqual({ lines: ["f", "g"], taken: 7 });
    // More lines than the server keeps arrived between two states: the held ones are taken.
    expect(newServerLines({ logs: ["x", "y"], logSequence: 300 }, 7)).toEqual({ lines: ["x", "y"], taken: 300 });
    expect(newServerLines({ logs: ["x", "y"], logSequence: 300 }, 300)).toEqual({ lines: [], taken: 300 });
  });
});

describe("the main window's connection state", () => {
  const state = { schemaVersion: 1, endpointUrl: "opc.tcp://localhost:4840", connectionState: "connected" };
  it.each([
    ["a state of version 1", state, { endpointUrl: state.endpointUrl, connectionState: "connected" }],
    ["another version", { ...state, schemaVersion: 2 }, null],
    ["no version", { endpointUrl: state.endpointUrl, connectionState: "connected" }, null],
    ["a version as text", { ...state, schemaVersion: "1" }, null],
    ["a state without its endpoint", { schemaVersion: 1, connectionState: "connected" }, null],
    ["no object", "connected", null],
    ["null", null, null],
  ])("%s", (_name, payload, expected) => {
    expect(mainWindowConnection(payload)).toEqual(expected);
  });
});
