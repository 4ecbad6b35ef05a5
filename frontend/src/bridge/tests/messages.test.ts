import { describe, expect, it } from "vitest";

import { checkNotification, checkNotificationBatch, holdsDataChangesOnly, type BridgeNotification } from "../messages";

const rule = (mode: string, nodes: unknown[] = []) => ({ mode, nodes });
const policy = (read = rule("everywhere"), write = rule("deny"), methods = rule("deny")) => ({ read, write, methods });
const accessEntry = {
  id: 4,
  timestamp: "2025-01-01T00:00:00Z",
  tool: "read",
  nodeId: "i=85",
  outcome: "ok",
  durationMs: 3,
  statusCode: 0,
};

// One valid notification of every type; each failing row changes one member of one of them.
const valid = {
  log: { type: "log", timestamp: "10:00:00.000", level: "info", category: "Network", message: "up" },
  logHistoryCleared: { type: "logHistoryCleared" },
  connectionProfiles: { type: "connectionProfiles", schemaVersion: 1, lastSelectedProfileId: "", profiles: [] },
  applicationSettings: { type: "applicationSettings", settings: {} },
  dataChange: { type: "dataChange", monitoredItem: 9007199254740991, value: {} },
  event: { type: "event", monitoredItem: 3, fields: [1, "x"], fieldNames: ["Severity", "Message"] },
  clientState: { type: "clientState", state: "connected", resourcesInvalidated: false, status: 2156527616, statusCodeName: "BadNotConnected", commandHandle: 42 },
  connectionInfo: { type: "connectionInfo", secureChannel: {}, session: { sessionId: "i=1", authenticationToken: "b=AA" } },
  resourceLost: { type: "resourceLost", resource: 12, status: 4294967295 },
  mcpState: {
    type: "mcpState",
    running: true,
    allowRemote: false,
    requireToken: true,
    port: 8808,
    requests: 0,
    failures: 0,
    remoteUrls: [],
    access: policy(rule("whitelist", [{ nodeId: "ns=2;s=Line", recursive: true }])),
    token: "secret",
    error: "",
  },
  simulationState: {
    type: "simulationState",
    status: "running",
    port: 4840,
    allowRemote: false,
    speed: 0.1,
    endpointUrl: "opc.tcp://localhost:4840",
    error: "",
    remoteUrls: [],
    logs: ["a", "b"],
    logSequence: 2,
  },
  mcpAccess: { type: "mcpAccess", ...accessEntry },
  mcpHistory: { type: "mcpHistory", entries: [accessEntry] },
  informationModelExport: { type: "informationModelExport", state: "finished", nodeCount: 10, files: ["a.xml"], warnings: [] },
};

describe("notification checks", () => {
  it.each(Object.entries(valid))("accepts a valid %s notification", (_, notification) => {
    expect(checkNotification(notification)).toEqual(notification);
  });

  it.each<[string, unknown, string]>([
    ["a non-object", "log", "The native bridge returned an invalid notification"],
    ["an unknown type", { type: "Log" }, "The native bridge returned an invalid notification"],
    ["a missing type", {}, "The native bridge returned an invalid notification"],
    ["a log without message", { ...valid.log, message: undefined }, "The native bridge returned an invalid log notification"],
    ["a data change for a fractional item", { ...valid.dataChange, monitoredItem: 1.5 }, "The native bridge returned an invalid DataChange notification"],
    ["a data change beyond the safe integers", { ...valid.dataChange, monitoredItem: 2 ** 53 }, "The native bridge returned an invalid DataChange notification"],
    ["an event of 65 fields", { type: "event", monitoredItem: 1, fields: new Array(65).fill(0) }, "The native bridge returned an invalid Event notification"],
    ["an event whose names do not match its fields", { ...valid.event, fieldNames: ["Severity"] }, "The native bridge returned an invalid Event notification"],
    ["an event with a negative dropped count", { type: "event", monitoredItem: 1, fields: [], dropped: -1 }, "The native bridge returned an invalid Event notification"],
    ["a client state of unknown name", { ...valid.clientState, state: "Connected" }, "The native bridge returned an invalid client state"],
    ["a client state with a status above 32 bits", { ...valid.clientState, status: 2 ** 32 }, "The native bridge returned an invalid client state"],
    ["a client state with a null command handle", { ...valid.clientState, commandHandle: null }, "The native bridge returned an invalid client state"],
    ["a resource loss without status", { type: "resourceLost", resource: 1 }, "The native bridge returned an invalid resource notification"],
    ["an MCP state without token", { ...valid.mcpState, token: undefined }, "The native bridge returned an invalid MCP state"],
    ["an MCP state with an unknown rule mode", { ...valid.mcpState, access: policy(rule("some")) }, "The native bridge returned an invalid MCP state"],
    ["a running MCP server with an empty whitelist", { ...valid.mcpState, access: policy(rule("whitelist")) }, "The native bridge returned an invalid MCP state"],
    ["an MCP rule with an empty node id", { ...valid.mcpState, access: policy(rule("whitelist", [{ nodeId: "", recursive: false }])) }, "The native bridge returned an invalid MCP state"],
    ["an MCP rule of 257 nodes", { ...valid.mcpState, access: policy(rule("whitelist", new Array(257).fill({ nodeId: "i=85", recursive: false }))) }, "The native bridge returned an invalid MCP state"],
    ["MCP access with an unknown outcome", { ...valid.mcpAccess, outcome: "refused" }, "The native bridge returned invalid MCP access data"],
    ["MCP history of 1001 entries", { type: "mcpHistory", entries: new Array(1001).fill(accessEntry) }, "The native bridge returned invalid MCP history"],
    ["MCP history with a broken entry", { type: "mcpHistory", entries: [{ ...accessEntry, id: "4" }] }, "The native bridge returned invalid MCP history"],
    ["an export of unknown state", { ...valid.informationModelExport, state: "done" }, "The native bridge returned an invalid information model export"],
    ["an export with 201 warnings", { ...valid.informationModelExport, warnings: new Array(201).fill("w") }, "The native bridge returned an invalid information model export"],
    ["profiles of another schema", { ...valid.connectionProfiles, schemaVersion: 2 }, "The native bridge returned invalid connection profiles"],
    ["connection information without session", { ...valid.connectionInfo, session: null }, "The native bridge returned invalid connection information"],
    ["a session whose token is no text", { ...valid.connectionInfo, session: { sessionId: "i=1", authenticationToken: 5 } }, "The native bridge returned invalid session NodeIds"],
    ["a simulation on a privileged port", { ...valid.simulationState, port: 1023 }, "The native bridge returned an invalid simulation server state"],
    ["a simulation below the slowest speed", { ...valid.simulationState, speed: 0.09 }, "The native bridge returned an invalid simulation server state"],
    ["a simulation whose sequence lags its logs", { ...valid.simulationState, logSequence: 1 }, "The native bridge returned an invalid simulation server state"],
    ["a simulation with an over-long log line", { ...valid.simulationState, logs: ["x".repeat(2049)], logSequence: 5 }, "The native bridge returned an invalid simulation server state"],
    ["a simulation with 201 log lines", { ...valid.simulationState, logs: new Array(201).fill("x"), logSequence: 201 }, "The native bridge returned an invalid simulation server state"],
  ])("refuses %s", (_, notification, message) => {
    expect(() => checkNotification(notification)).toThrow(message);
  });

  it("accepts an empty whitelist while the MCP server is stopped", () => {
    const stopped = { ...valid.mcpState, running: false, access: policy(rule("whitelist")) };
    expect(() => checkNotification(stopped)).not.toThrow();
  });

  it.each([
    ["ns=0;i=85", "i=85"],
    ["ns=0;g=09087E75-8E5E-499B-954F-F2A9603DB28A", "g=09087E75-8E5E-499B-954F-F2A9603DB28A"],
    ["ns=1;i=85", "ns=1;i=85"],
    ["ns=0;x=1", "ns=0;x=1"],
  ])("shows session NodeId %s as %s", (raw, shown) => {
    const info = checkNotification({ ...valid.connectionInfo, session: { sessionId: raw, authenticationToken: raw } });
    expect(info).toMatchObject({ session: { sessionId: shown, authenticationToken: shown } });
  });

  it("leaves the caller's batch as it was when an item is checked into another form", () => {
    const info = { ...valid.connectionInfo, session: { sessionId: "ns=0;i=85", authenticationToken: "ns=0;i=85" } };
    const change = { type: "dataChange", monitoredItem: 7, value: { Value: 1 } };
    const batch = [change, info];
    const checked = checkNotificationBatch(batch);
    expect(batch).toEqual([change, info]);
    expect(batch[1]).toBe(info);
    expect(checked[0]).toBe(change);
    expect(checked[1]).toMatchObject({ session: { sessionId: "i=85" } });
  });

  it.each([
    ["data changes alone", [{ type: "dataChange", monitoredItem: 7, value: { Value: 1 } }, { type: "dataChange", monitoredItem: 8 }], true],
    ["a log behind the data changes", [{ type: "dataChange", monitoredItem: 7 }, valid.log], false],
    ["a connection state in front of them", [valid.clientState, { type: "dataChange", monitoredItem: 7 }], false],
    ["an item checked into another form", [{ type: "dataChange", monitoredItem: 7 }, { ...valid.connectionInfo, session: { sessionId: "ns=0;i=85", authenticationToken: "ns=0;i=85" } }], false],
    ["an event", [valid.event], false],
  ])("tells a checked batch of %s apart", (_case, batch, only) => {
    expect(holdsDataChangesOnly(checkNotificationBatch(batch))).toBe(only);
  });

  it("knows nothing of a batch it did not check, even one of data changes alone", () => {
    const checked = checkNotificationBatch([{ type: "dataChange", monitoredItem: 7 }]);
    expect(holdsDataChangesOnly([...checked])).toBe(false);
    expect(holdsDataChangesOnly([{ type: "dataChange", monitoredItem: 7, value: 1 }] as BridgeNotification[])).toBe(false);
  });

  it.each([
    ["a negative item", { type: "dataChange", monitoredItem: -1 }],
    ["no item", { type: "dataChange" }],
    ["an item in text", { type: "dataChange", monitoredItem: "7" }],
  ])("refuses a data change with %s", (_case, change) => {
    expect(() => checkNotificationBatch([change])).toThrow("The native bridge returned an invalid DataChange notification");
  });
});
