// What the simulation window knows without a page or a bridge: the speed presets, the process
// variables it reads and writes on the simulation server, how their values arrive, how the
// server's output lines become log rows, and the texts of the readings.
import type { SimulationStateNotification } from "../bridge/messages";
import type { LogEntry } from "../log";

export type SimulationStatus = SimulationStateNotification["status"];

/** The speed presets of the slider: its position is the index. */
export const simulationSpeeds = [1, 10, 100] as const;

export const speedLabel = (position: number) => `${simulationSpeeds[position] ?? simulationSpeeds[0]}×`;

/** The preset nearest to a saved or running speed, on a logarithmic scale. */
export function speedPosition(speed: number): number {
  if (!Number.isFinite(speed) || speed <= 0) return 0;
  let best = 0;
  simulationSpeeds.forEach((preset, index) => {
    if (Math.abs(Math.log10(speed / preset)) < Math.abs(Math.log10(speed / simulationSpeeds[best]))) best = index;
  });
  return best;
}

export const minimumPort = 1024;
export const maximumPort = 65535;
export const invalidPortMessage = `Enter a port from ${minimumPort} to ${maximumPort}.`;

/** The port typed into the settings, or undefined when it is not a whole number in range. */
export function parsePort(text: string): number | undefined {
  if (!/^\s*\d+\s*$/.test(text)) return undefined;
  const port = Number(text);
  return port >= minimumPort && port <= maximumPort ? port : undefined;
}

export const serverRuns = (status: SimulationStatus | undefined) => status === "starting" || status === "running";
export const serverIdle = (status: SimulationStatus | undefined) =>
  status === undefined || status === "stopped" || status === "failed";

// ---- Process variables ------------------------------------------------------------------

export interface Readings {
  state: string;
  cycle: number;
  setpoint: number;
  manualControl: boolean;
  speed: number;
  kettleLevel: number;
  temperature: number;
  distillateLevel: number;
  fillValve: boolean;
  drainValve: boolean;
  heater: boolean;
  lastEvent: string;
}

export type ReadingKey = keyof Readings;
export type WritableKey = "manualControl" | "speed" | "fillValve" | "drainValve" | "heater";

interface Variable {
  key: ReadingKey;
  nodeId: string;
  kind: "string" | "number" | "boolean";
}

/** The distillery's variables in namespace 1 of the simulation server, in reading order. */
export const processVariables: readonly Variable[] = [
  { key: "state", nodeId: "ns=1;i=1201", kind: "string" },
  { key: "cycle", nodeId: "ns=1;i=1202", kind: "number" },
  { key: "setpoint", nodeId: "ns=1;i=1204", kind: "number" },
  { key: "manualControl", nodeId: "ns=1;i=1205", kind: "boolean" },
  { key: "speed", nodeId: "ns=1;i=1206", kind: "number" },
  { key: "kettleLevel", nodeId: "ns=1;i=1301", kind: "number" },
  { key: "temperature", nodeId: "ns=1;i=1302", kind: "number" },
  { key: "distillateLevel", nodeId: "ns=1;i=1401", kind: "number" },
  { key: "fillValve", nodeId: "ns=1;i=1501", kind: "boolean" },
  { key: "drainValve", nodeId: "ns=1;i=1502", kind: "boolean" },
  { key: "heater", nodeId: "ns=1;i=1503", kind: "boolean" },
  { key: "lastEvent", nodeId: "ns=1;i=1603", kind: "string" },
];

/** How a writable variable is written: its node and the OPC UA data type and type number. */
export const writableVariables: Readonly<Record<WritableKey, { nodeId: string; dataTypeId: string; uaType: number }>> = {
  manualControl: { nodeId: "ns=1;i=1205", dataTypeId: "i=1", uaType: 1 },
  speed: { nodeId: "ns=1;i=1206", dataTypeId: "i=11", uaType: 11 },
  fillValve: { nodeId: "ns=1;i=1501", dataTypeId: "i=1", uaType: 1 },
  drainValve: { nodeId: "ns=1;i=1502", dataTypeId: "i=1", uaType: 1 },
  heater: { nodeId: "ns=1;i=1503", dataTypeId: "i=1", uaType: 1 },
};

/** The Value attribute as DataValue JSON ({"UaType", "Value"}), as the typed write takes it. */
export function writeValueJson(key: WritableKey, value: boolean | number): string {
  return JSON.stringify({ UaType: writableVariables[key].uaType, Value: value });
}

/**
 * The value inside a Read answer's text: the DataValue's OPC UA JSON ({"UaType", "Value", ...}),
 * or undefined when it is missing, of another kind, or a failure text.
 */
export function readingValue(valueText: unknown, kind: Variable["kind"]): string | number | boolean | undefined {
  if (typeof valueText !== "string") return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(valueText);
  } catch {
    return undefined;
  }
  if (parsed === null || typeof parsed !== "object" || !("Value" in parsed)) return undefined;
  const value = (parsed as { Value: unknown }).Value;
  if (kind === "number") return typeof value === "number" && Number.isFinite(value) ? value : undefined;
  return typeof value === kind ? (value as string | boolean) : undefined;
}

/** A full set of readings from the texts of one Read batch, or undefined when one is missing. */
export function readingsFrom(valueTexts: readonly unknown[]): Readings | undefined {
  const readings: Partial<Record<ReadingKey, unknown>> = {};
  for (const [index, variable] of processVariables.entries()) {
    const value = readingValue(valueTexts[index], variable.kind);
    if (value === undefined) return undefined;
    readings[variable.key] = value;
  }
  return readings as unknown as Readings;
}

// The window shows numbers to a tenth; a finer change would repaint it without showing anything.
const shownTenths = (value: unknown) => (typeof value === "number" ? Math.round(value * 10) : value);

/** Whether two sets of readings look the same in the window, so a poll that brings nothing new changes nothing. */
export function sameReadings(a: Readings | null, b: Readings | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return processVariables.every(({ key }) => Object.is(shownTenths(a[key]), shownTenths(b[key])));
}

export const celsius = (value: number) => `${value.toFixed(1)} °C`;
export const percent = (value: number) => `${value.toFixed(1)} %`;

// ---- The server's output as log rows ----------------------------------------------------

const stackCategories: Readonly<Record<string, string>> = {
  network: "Network",
  channel: "SecureChannel",
  session: "Session",
  server: "Server",
  client: "Client",
  userland: "Application",
  securitypolicy: "Security",
  eventloop: "EventLoop",
  pubsub: "PubSub",
  discovery: "Discovery",
};

const stackLevels: Readonly<Record<string, string>> = {
  trace: "debug",
  debug: "debug",
  info: "info",
  warn: "warning",
  warning: "warning",
  error: "error",
  fatal: "fatal",
};

const stackLine = /^\[\d{4}-\d\d-\d\d (\d\d:\d\d:\d\d\.\d{3})[^\]]*\]\s+(\w+)\/(\w+)\s+(.*)$/;

export function clockText(date: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}.${String(
    date.getMilliseconds(),
  ).padStart(3, "0")}`;
}

/** One output line of the simulation server as a log row; `now` stamps lines without a time. */
export function serverLogEntry(line: string, now: Date): LogEntry {
  const stack = stackLine.exec(line);
  if (stack) {
    return {
      timestamp: stack[1],
      level: stackLevels[stack[2].toLowerCase()] ?? "info",
      category: stackCategories[stack[3].toLowerCase()] ?? "Server",
      message: stack[4],
    };
  }
  return {
    timestamp: clockText(now),
    level: line.startsWith("Error: ") ? "error" : "info",
    category: "Server",
    message: line,
  };
}

/**
 * The lines of a state that follow the last one taken, by the server's running count
 * (`logSequence` counts every line ever logged; `logs` holds the newest of them).
 */
export function newServerLines(
  state: Pick<SimulationStateNotification, "logs" | "logSequence">,
  taken: number,
): { lines: string[]; taken: number } {
  const first = state.logSequence - state.logs.length;
  const start = Math.max(0, taken - first);
  return { lines: state.logs.slice(start), taken: Math.max(taken, state.logSequence) };
}

/** The log text of the process's latest event. */
export const serverEntryMessage = (readings: Pick<Readings, "lastEvent">) => `Process event: ${readings.lastEvent}`;

/** What the main window says of its connection, when it is a state of the known version. */
export function mainWindowConnection(payload: unknown): { endpointUrl: string; connectionState: string } | null {
  if (typeof payload !== "object" || payload === null) return null;
  const record = payload as { schemaVersion?: unknown; endpointUrl?: unknown; connectionState?: unknown };
  if (record.schemaVersion !== 1) return null;
  if (typeof record.endpointUrl !== "string" || typeof record.connectionState !== "string") return null;
  return { endpointUrl: record.endpointUrl, connectionState: record.connectionState };
}
