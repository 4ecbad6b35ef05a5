import { describe, expect, it } from "vitest";
import type { BridgeNotification, McpAccessEntry, McpAccessNotification } from "../bridge/messages";
import { defaultMcpState } from "./mcp-form";
import {
  clearMcpLog,
  formatMcpLogRows,
  initialMcpLogState,
  mcpLogInput,
  mergeAccessEntries,
  resetMcpLog,
  withMaximumRows,
  type McpLogState,
} from "./mcp-log";

const entry = (id: number, change: Partial<McpAccessEntry> = {}): McpAccessEntry => ({
  id,
  timestamp: "2025-01-02T03:04:05Z",
  tool: "read_node",
  nodeId: "i=2255",
  outcome: "ok",
  durationMs: 3,
  statusCode: 0,
  ...change,
});

const ids = (state: McpLogState) => state.rows.map((row) => row.id);

describe("merging access records", () => {
  it.each([
    ["sorts records that arrive out of order", [[entry(2), entry(1)]], [1, 2], 2],
    ["ignores a record already shown", [[entry(1)], [entry(1), entry(2)]], [1, 2], 2],
    ["merges a history after single records", [[entry(3)], [entry(1), entry(2), entry(3)]], [1, 2, 3], 3],
  ])("%s", (_name, batches, expectedIds, highest) => {
    const state = batches.reduce((current, batch) => mergeAccessEntries(current, batch), initialMcpLogState);
    expect(ids(state)).toEqual(expectedIds);
    expect(state.highestId).toBe(highest);
  });

  it.each([
    ["appends a rising run after the shown rows", [[entry(1), entry(2)], [entry(3), entry(5)]], [1, 2, 3, 5], 5],
    ["takes a run that starts below the last row the long way", [[entry(4)], [entry(2), entry(5)]], [2, 4, 5], 5],
    ["ignores a repeat inside a run", [[entry(1)], [entry(2), entry(2)]], [1, 2], 2],
  ])("%s", (_name, batches, expectedIds, highest) => {
    const state = batches.reduce((current, batch) => mergeAccessEntries(current, batch), initialMcpLogState);
    expect(ids(state)).toEqual(expectedIds);
    expect(state.highestId).toBe(highest);
  });

  it("keeps the newest rows when a rising run overflows the maximum", () => {
    const records = Array.from({ length: 100 }, (_u, i) => entry(i + 1));
    const full = mergeAccessEntries(withMaximumRows(initialMcpLogState, 100), records);
    const first = full.rows[0];
    const more = mergeAccessEntries(full, [entry(101), entry(102)]);
    expect(ids(more)).toEqual(Array.from({ length: 100 }, (_u, i) => i + 3));
    expect(full.rows[0]).toBe(first);
    expect(ids(full)).toHaveLength(100);
    const flood = mergeAccessEntries(full, Array.from({ length: 250 }, (_u, i) => entry(i + 101)));
    expect(ids(flood)).toEqual(Array.from({ length: 100 }, (_u, i) => i + 251));
    const cleared = mergeAccessEntries(clearMcpLog(more), [entry(102), entry(103)]);
    expect(ids(cleared)).toEqual([103]);
  });

  it.each([
    [entry(1), "info", "OK"],
    [entry(1, { outcome: "denied" }), "warning", "Denied"],
    [entry(1, { outcome: "error" }), "error", "Error"],
    [entry(1, { outcome: "error", statusCode: 2150891520 }), "error", "BadNodeIdUnknown (0x80340000)"],
  ])("shows %j as %s %s", (record, level, message) => {
    const [row] = mergeAccessEntries(initialMcpLogState, [record]).rows;
    expect(row).toMatchObject({ level, message, category: "read_node", nodeId: "i=2255", timestamp: record.timestamp });
  });

  it("keeps only the newest rows of the maximum count", () => {
    const state = withMaximumRows(initialMcpLogState, 100);
    const merged = mergeAccessEntries(state, Array.from({ length: 150 }, (_unused, index) => entry(index + 1)));
    expect(ids(merged)).toEqual(Array.from({ length: 100 }, (_unused, index) => index + 51));
    expect(withMaximumRows(merged, 0).maximumRows).toBe(100);
    expect(withMaximumRows(merged, 250.7).maximumRows).toBe(250);
    expect(withMaximumRows(merged, 1e9).maximumRows).toBe(100000);
  });
});

describe("one message of the host", () => {
  const record = (id: number): McpAccessNotification => ({ type: "mcpAccess", ...entry(id) });
  const state = (requests: number, failures = 0): BridgeNotification => ({ ...defaultMcpState(), requests, failures });
  it.each<[string, BridgeNotification[], ReturnType<typeof mcpLogInput>]>([
    ["a turn's records in order and the counts of its state", [record(2), record(1), state(2, 1)], { entries: [record(2), record(1)], counts: { requests: 2, failures: 1 } }],
    ["the counts of the last state", [state(1), record(2), state(2)], { entries: [record(2)], counts: { requests: 2, failures: 0 } }],
    ["a history's entries after the records before it", [record(4), { type: "mcpHistory", entries: [entry(1), entry(2)] }], { entries: [record(4), entry(1), entry(2)], counts: undefined }],
    ["a state alone", [state(3)], { entries: [], counts: { requests: 3, failures: 0 } }],
    ["nothing for a message without host items", [{ type: "resourceLost", resource: 1, status: 0 }], undefined],
  ])("takes %s", (_name, batch, expected) => {
    expect(mcpLogInput(batch)).toEqual(expected);
  });
});

describe("clearing and a new run", () => {
  it("keeps cleared records out when the history repeats them", () => {
    const shown = mergeAccessEntries(initialMcpLogState, [entry(1), entry(2)]);
    const cleared = clearMcpLog(shown);
    expect(cleared.rows).toEqual([]);
    const repeated = mergeAccessEntries(cleared, [entry(1), entry(2)]);
    expect(repeated.rows).toEqual([]);
    expect(ids(mergeAccessEntries(repeated, [entry(1), entry(2), entry(3)]))).toEqual([3]);
  });

  it("clears up to the highest id seen, even one that was never shown", () => {
    const state = mergeAccessEntries(clearMcpLog(mergeAccessEntries(initialMcpLogState, [entry(5)])), [entry(4)]);
    expect(state.rows).toEqual([]);
    expect(state.highestId).toBe(5);
  });

  it("starts numbering again after a successful start", () => {
    const old = clearMcpLog(mergeAccessEntries(initialMcpLogState, [entry(1), entry(2)]));
    const fresh = mergeAccessEntries(resetMcpLog(old), [entry(1)]);
    expect(ids(fresh)).toEqual([1]);
  });
});

describe("copied and exported rows", () => {
  it("writes the pane's header and the received timestamp", () => {
    const rows = mergeAccessEntries(initialMcpLogState, [entry(1, { tool: "=cmd", nodeId: "ns=2;s=a,b", durationMs: 12, outcome: "denied" })]).rows;
    expect(formatMcpLogRows(rows, ",")).toBe(
      'Timestamp,Tool,Node,Duration,Result\r\n2025-01-02T03:04:05Z,\'=cmd,"ns=2;s=a,b",12 ms,Denied\r\n',
    );
    expect(formatMcpLogRows(rows, "\t")).toBe("Timestamp\tTool\tNode\tDuration\tResult\r\n2025-01-02T03:04:05Z\t=cmd\tns=2;s=a,b\t12 ms\tDenied\r\n");
  });
});
