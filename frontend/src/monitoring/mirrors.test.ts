import { describe, expect, it } from "vitest";
import { acceptDataChangeState, applyDataChangeBatch, askForValues, DataChangeMirrorStore, emptyDataChangeMirror } from "./datachange-mirror";
import { keptRows, ShortcutsMirror } from "./shortcuts-mirror";
import { shortcutsPublisher } from "../workbench/workspace-sync";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { disconnectedText, shortcutValueText, waitingText, type ShortcutPanelRow } from "./ShortcutsPanel";

const item = { resource: 20, subscription: 10, nodeId: "ns=2;s=T", attributeId: 13 };
const published = (revision: number, extra: Record<string, unknown> = {}) => ({
  schemaVersion: 1,
  revision,
  connectionState: "connected",
  monitoringBusy: false,
  subscriptions: [{ resource: 10, subscriptionId: 7 }],
  dataChanges: [item],
  ...extra,
});

describe("Data Change window state", () => {
  it.each([
    ["a higher revision", 5, 6, 6],
    ["the same revision", 5, 5, 5],
    ["a lower revision", 5, 4, 5],
  ])("takes %s as the main window published it", (_case, held, offered, kept) => {
    const start = acceptDataChangeState(emptyDataChangeMirror, published(held));
    expect(acceptDataChangeState(start, published(offered, { connectionState: "reconnecting" })).revision).toBe(kept);
  });

  it.each([
    ["another schema", { ...published(1), schemaVersion: 2 }],
    ["a revision that is not a safe integer", published(2 ** 53)],
    ["no object", "state"],
  ])("refuses %s", (_case, raw) => {
    expect(acceptDataChangeState(emptyDataChangeMirror, raw)).toBe(emptyDataChangeMirror);
  });

  it("holds the node the main window drags only while a publication names a valid one", () => {
    const node = { nodeId: "ns=0;i=2258", browseName: "CurrentTime", displayName: "CurrentTime", nodeClass: 2 };
    const dragging = acceptDataChangeState(emptyDataChangeMirror, published(1, { draggedNode: { ...node, extra: 1 } }));
    expect(dragging.draggedNode).toEqual({ ...node, nodeId: "i=2258" });
    expect(acceptDataChangeState(dragging, published(2)).draggedNode).toBeUndefined();
    expect(acceptDataChangeState(dragging, published(2, { draggedNode: { ...node, nodeClass: "2" } })).draggedNode).toBeUndefined();
  });

  it("applies the last value of a batch and keeps it over a published record without one", () => {
    let mirror = acceptDataChangeState(emptyDataChangeMirror, published(1));
    expect(mirror.selectedDataChange).toBe(20);
    mirror = applyDataChangeBatch(mirror, [
      { type: "dataChange", monitoredItem: 20, value: { Value: 1 } },
      { type: "dataChange", monitoredItem: 20, value: { Value: 2 } },
      { type: "dataChange", monitoredItem: 99, value: { Value: 3 } },
    ]);
    expect(mirror.dataChanges[0].value).toEqual({ Value: 2 });
    mirror = acceptDataChangeState(mirror, published(2));
    expect(mirror.dataChanges[0].value).toEqual({ Value: 2 });
    // A publication carries the value of its own time; the one received since is newer.
    mirror = acceptDataChangeState(mirror, published(3, { dataChanges: [{ ...item, value: { Value: 1 } }] }));
    expect(mirror.dataChanges[0].value).toEqual({ Value: 2 });
  });

  // The window asked for the current values (it opened, or shows again after being hidden):
  // the answer's value replaces one received before the request, not one received after it.
  it.each([
    ["the answer", "B", false, 9],
    ["the answer, after a newer value arrived", "B", true, 5],
    ["a stored answer to an earlier request", "A", false, 2],
    ["a state answering nothing", undefined, false, 2],
  ])("takes the value of %s as its due", (_case, answers, receivedSince, shown) => {
    const value = (Value: number) => ({ dataChanges: [{ ...item, value: { Value } }] });
    let mirror = acceptDataChangeState(emptyDataChangeMirror, published(1, value(2)));
    mirror = askForValues(mirror, "B");
    if (receivedSince) mirror = applyDataChangeBatch(mirror, [{ type: "dataChange", monitoredItem: 20, value: { Value: 5 } }]);
    mirror = acceptDataChangeState(mirror, published(2, { ...value(9), ...(answers ? { answers } : {}) }));
    expect(mirror.dataChanges[0].value).toEqual({ Value: shown });
    // Past its answer, a publication's value is older than the window's again.
    mirror = acceptDataChangeState(mirror, published(3, value(11)));
    expect(mirror.dataChanges[0].value).toEqual({ Value: answers === "B" ? shown : 2 });
  });
});

describe("Data Change window store", () => {
  const batch = (value: number) => [{ type: "dataChange" as const, monitoredItem: 20, value: { Value: value } }];

  it("keeps the pane's mirror while only values change and hands the values to its listeners", () => {
    const store = new DataChangeMirrorStore();
    const heard: unknown[] = [];
    store.subscribe(() => heard.push(store.current().dataChanges[0]?.value));
    store.update((mirror) => acceptDataChangeState(mirror, published(1)));
    const shown = store.shown();
    expect(shown.dataChanges).toHaveLength(1);

    store.update((mirror) => applyDataChangeBatch(mirror, batch(1)));
    store.update((mirror) => applyDataChangeBatch(mirror, batch(2)));
    expect(store.shown()).toBe(shown);
    expect(store.current().dataChanges[0].value).toEqual({ Value: 2 });
    expect(heard).toEqual([undefined, { Value: 1 }, { Value: 2 }]);

    // A batch for no listed item changes nothing and tells no one.
    store.update((mirror) => applyDataChangeBatch(mirror, [{ type: "dataChange", monitoredItem: 99, value: { Value: 3 } }]));
    expect(heard).toHaveLength(3);
  });

  it.each([
    ["a selection", (mirror: ReturnType<DataChangeMirrorStore["current"]>) => ({ ...mirror, selectedDataChange: 21 })],
    ["a publication of other items", (mirror: ReturnType<DataChangeMirrorStore["current"]>) =>
      acceptDataChangeState(mirror, published(2, { dataChanges: [item, { ...item, resource: 21 }] }))],
    ["a changed item", (mirror: ReturnType<DataChangeMirrorStore["current"]>) =>
      acceptDataChangeState(mirror, published(2, { dataChanges: [{ ...item, label: "Temperature" }] }))],
    ["a connection state", (mirror: ReturnType<DataChangeMirrorStore["current"]>) =>
      acceptDataChangeState(mirror, published(2, { connectionState: "disconnected" }))],
  ])("shows the pane %s, with the values received before it", (_case, change) => {
    const store = new DataChangeMirrorStore();
    store.update((mirror) => acceptDataChangeState(mirror, published(1)));
    store.update((mirror) => applyDataChangeBatch(mirror, batch(5)));
    store.update(change);
    expect(store.shown()).toBe(store.current());
    expect(store.shown().dataChanges[0].value).toEqual({ Value: 5 });
  });
});

describe("Node Shortcuts window state", () => {
  const row: ShortcutPanelRow = { nodeId: "ns=2;s=T", browseName: "T", displayName: "T", nodeClass: 2, monitoredItem: 20, value: { Value: 4 }, lastUpdate: 1000 };
  const state = (extra: Record<string, unknown> = {}) => ({ schemaVersion: 1, endpointUrl: "opc.tcp://a", connectionState: "connected", rows: [row], ...extra });

  it("asks for a trend's history once and draws it when it arrives for the same item", () => {
    const requests: string[] = [];
    const mirror = new ShortcutsMirror((endpoint, nodeId) => requests.push(endpoint + " " + nodeId));
    mirror.accept(state());
    expect(mirror.readTrend("ns=2;s=T")).toBeUndefined();
    expect(mirror.readTrend("ns=2;s=T")).toBeUndefined();
    expect(requests).toEqual(["opc.tcp://a ns=2;s=T"]);

    const history = { startedAt: 0, boolean: false, points: [{ time: 0, value: 1 }, { time: 1000, value: 4 }] };
    mirror.accept(state({ trend: { nodeId: "ns=2;s=T", resource: 21, history } }));
    expect(mirror.readTrend("ns=2;s=T")).toBeUndefined();
    mirror.accept(state({ trend: { nodeId: "ns=2;s=T", resource: 20, history } }));
    expect(mirror.readTrend("ns=2;s=T")?.points).toEqual(history.points);
    expect(mirror.revision).toBe(1);
  });

  it("holds the node the main window drags only while a publication names a valid one", () => {
    const node = { nodeId: "ns=0;i=2258", browseName: "CurrentTime", displayName: "CurrentTime", nodeClass: 2 };
    const mirror = new ShortcutsMirror(() => undefined);
    mirror.accept(state({ draggedNode: { ...node, extra: 1 } }));
    expect(mirror.state.draggedNode).toEqual({ ...node, nodeId: "i=2258" });
    mirror.accept(state());
    expect(mirror.state.draggedNode).toBeUndefined();
    mirror.accept(state({ draggedNode: { ...node, nodeId: "" } }));
    expect(mirror.state.draggedNode).toBeUndefined();
  });

  // Every state arrives parsed anew from its text: a row whose content is the same must stay
  // the same object, or the table redraws every row for each state.
  it.each([
    ["one row's new value", [row, { ...row, nodeId: "ns=2;s=U", value: { Value: 9 }, lastUpdate: 2000 }], [true, false]],
    ["one row's error", [row, { ...row, nodeId: "ns=2;s=U", error: "Monitoring stopped" }], [true, false]],
    ["a row that lost its value", [row, { nodeId: "ns=2;s=U", browseName: "U", displayName: "U", nodeClass: 2 }], [true, false]],
    ["a row added", [row, { ...row, nodeId: "ns=2;s=U" }, { ...row, nodeId: "ns=2;s=V" }], [true, true, false]],
    ["the rows in another order", [{ ...row, nodeId: "ns=2;s=U" }, row], [true, true]],
  ])("keeps the rows that did not change through %s", (_case, changed, keptFlags) => {
    const before = [row, { ...row, nodeId: "ns=2;s=U" }];
    const parsed = (rows: ShortcutPanelRow[]) => JSON.parse(JSON.stringify(rows)) as ShortcutPanelRow[];
    const next = keptRows(before, parsed(changed));
    expect(next).not.toBe(before);
    expect(next).toEqual(changed);
    expect(next.map((entry) => before.includes(entry))).toEqual(keptFlags);
  });

  it("keeps its state whole for a state that changed nothing, and the rest of it for a changed row", () => {
    const mirror = new ShortcutsMirror(() => undefined);
    const colors = { rules: [{ namespace: 2, color: "#336699" }] };
    const full = (rows: ShortcutPanelRow[]) =>
      JSON.parse(JSON.stringify(state({ rows, monitoredNodeIds: ["ns=2;s=T"], namespaceColors: colors, selectedNode: { nodeId: "i=85", browseName: "Objects", displayName: "Objects", nodeClass: 1 } })));
    mirror.accept(full([row]));
    const first = mirror.state;
    mirror.accept(full([row]));
    expect(mirror.state).toBe(first);

    mirror.accept(full([{ ...row, value: { Value: 5 }, lastUpdate: 1500 }]));
    expect(mirror.state).not.toBe(first);
    expect(mirror.state.rows[0].value).toEqual({ Value: 5 });
    for (const member of ["monitoredNodeIds", "namespaceColors", "selectedNode"] as const) expect(mirror.state[member]).toBe(first[member]);
  });

  it("drops its trends when the endpoint changes", () => {
    const requests: string[] = [];
    const mirror = new ShortcutsMirror((_endpoint, nodeId) => requests.push(nodeId));
    mirror.accept(state());
    mirror.readTrend("ns=2;s=T");
    mirror.accept(state({ endpointUrl: "opc.tcp://b" }));
    mirror.readTrend("ns=2;s=T");
    expect(requests).toHaveLength(2);
    expect(mirror.accept({ schemaVersion: 2 })).toBe(false);
  });
});

// The main window's publisher feeding a window's mirror through a channel that delivers each
// text parsed anew, as the native relay does.
function shortcutsChannel(checkpointEvery = 64) {
  const sent: Record<string, unknown>[] = [];
  const bridge: XqWorkspaceBridge = {
    publishState: (state) => void sent.push(JSON.parse(JSON.stringify(state)) as Record<string, unknown>),
    requestState: () => {},
    sendAction: () => {},
    onState: () => () => {},
    onAction: () => () => {},
  };
  return { sent, publisher: shortcutsPublisher(bridge, checkpointEvery, "e1") };
}

describe("Node Shortcuts window following the changes", () => {
  const row = (nodeId: string, value: number, extra: Partial<ShortcutPanelRow> = {}): ShortcutPanelRow => ({
    nodeId,
    browseName: nodeId,
    displayName: nodeId,
    nodeClass: 2,
    monitoredItem: value,
    value: { Value: value },
    lastUpdate: 1000 + value,
    ...extra,
  });
  const [a, b, c] = [row("ns=2;s=A", 1), row("ns=2;s=B", 2), row("ns=2;s=C", 3)];
  const selected = { nodeId: "i=85", browseName: "Objects", displayName: "Objects", nodeClass: 1 };
  const node = { nodeId: "ns=2;s=D", browseName: "2:D", displayName: "D", nodeClass: 2 };
  const content = (extra: Record<string, unknown> = {}) => ({
    schemaVersion: 1,
    endpointUrl: "opc.tcp://a",
    connectionState: "connected",
    selectedNode: selected,
    rows: [a, b, c],
    monitoredNodeIds: ["ns=2;s=A"],
    namespaceColors: {},
    ...extra,
  });

  // From one state to the next: the change sent holds only the rows that changed, and the
  // window that applies it holds what a window given the whole new state holds, with the rows
  // that did not change still the objects it had.
  it.each([
    ["one value", { rows: [a, { ...b, value: { Value: 9 }, lastUpdate: 5000 }, c] }, ["ns=2;s=B"], [true, false, true]],
    ["a row's error", { rows: [a, b, { ...c, error: "Monitoring stopped" }] }, ["ns=2;s=C"], [true, true, false]],
    ["a row added", { rows: [a, b, c, row("ns=2;s=D", 4)] }, ["ns=2;s=D"], [true, true, true, false]],
    ["a row removed", { rows: [a, c] }, [], [true, true]],
    ["the rows reordered", { rows: [c, a, b] }, [], [true, true, true]],
    ["another selected node", { selectedNode: { ...selected, nodeId: "i=84" } }, [], [true, true, true]],
    ["a drag that started", { draggedNode: node }, [], [true, true, true]],
    ["the monitored nodes", { monitoredNodeIds: ["ns=2;s=A", "ns=2;s=B"] }, [], [true, true, true]],
    ["the connection lost", { connectionState: "disconnected", rows: [a, b, c].map(({ nodeId, browseName, displayName, nodeClass }) => ({ nodeId, browseName, displayName, nodeClass })) }, ["ns=2;s=A", "ns=2;s=B", "ns=2;s=C"], [false, false, false]],
  ])("applies %s", (_case, change, sentRows, keptFlags) => {
    const { sent, publisher } = shortcutsChannel();
    const mirror = new ShortcutsMirror(() => undefined);
    publisher.publish(content());
    publisher.publish(content(change));
    expect(sent).toHaveLength(2);
    expect(sent[1]).toMatchObject({ form: "delta", epoch: "e1", sequence: 2 });
    const changedRows = ((sent[1].rows as { changed?: ShortcutPanelRow[] } | undefined)?.changed ?? []).map((entry) => entry.nodeId);
    expect(changedRows).toEqual(sentRows);

    mirror.accept(sent[0]);
    const before = mirror.state.rows;
    mirror.accept(sent[1]);
    const whole = new ShortcutsMirror(() => undefined);
    whole.accept(JSON.parse(JSON.stringify(content(change))));
    expect(mirror.state).toEqual(whole.state);
    expect(mirror.state.rows.map((entry) => before.includes(entry))).toEqual(keptFlags);
  });

  it("sends nothing for a state that changed nothing, and the drag's end as a member gone", () => {
    const { sent, publisher } = shortcutsChannel();
    const mirror = new ShortcutsMirror(() => undefined);
    publisher.publish(content({ draggedNode: node }));
    publisher.publish(JSON.parse(JSON.stringify(content({ draggedNode: node }))));
    expect(sent).toHaveLength(1);
    publisher.publish(content());
    expect(sent[1]).toMatchObject({ form: "delta", unset: ["draggedNode"] });
    for (const text of sent) mirror.accept(text);
    expect(mirror.state.draggedNode).toBeUndefined();
    expect("draggedNode" in mirror.state).toBe(false);
  });

  it("sends a checkpoint of the whole state after every so many changes, and the whole state when asked to", () => {
    const { sent, publisher } = shortcutsChannel(2);
    for (const value of [1, 2, 3, 4, 5]) publisher.publish(content({ rows: [row("ns=2;s=A", value)] }));
    publisher.publish(content({ rows: [row("ns=2;s=A", 5)] }), true);
    expect(sent.map((text) => `${String(text.form ?? "whole")} ${String(text.sequence)}`)).toEqual([
      "whole 1",
      "delta 2",
      "delta 3",
      "checkpoint 3",
      "delta 4",
      "delta 5",
      "checkpoint 5",
      "whole 6",
    ]);
    // A window that opens late starts from the checkpoint and follows the changes after it.
    const late = new ShortcutsMirror(() => undefined);
    for (const text of sent.slice(3)) late.accept(text);
    expect(late.state.rows[0].value).toEqual({ Value: 5 });
  });

  // What the window does with a change that does not follow from the state it holds.
  it.each([
    ["one it already followed", (text: Record<string, unknown>) => ({ ...text, sequence: 2 }), 0, 9],
    ["one after a change that went missing", (text: Record<string, unknown>) => ({ ...text, sequence: 4 }), 1, 2],
    ["one of another publisher", (text: Record<string, unknown>) => ({ ...text, epoch: "e2" }), 1, 2],
    ["one naming a row the window lacks", (text: Record<string, unknown>) => ({ ...text, rows: { changed: [row("ns=2;s=X", 7)] } }), 1, 2],
  ])("lets go of %s and asks for the whole state once", (_case, alter, asked, shown) => {
    const { sent, publisher } = shortcutsChannel();
    const requests: string[] = [];
    const mirror = new ShortcutsMirror(() => undefined, Date.now, () => requests.push("state"));
    publisher.publish(content({ rows: [row("ns=2;s=A", 1)] }));
    publisher.publish(content({ rows: [row("ns=2;s=A", 2)] }));
    publisher.publish(content({ rows: [row("ns=2;s=A", 3)] }));
    mirror.accept(sent[0]);
    mirror.accept(sent[1]);
    const value = (mirror.state.rows[0].value as { Value: number }).Value;
    expect(value).toBe(2);
    const odd = alter({ ...sent[2], rows: { changed: [row("ns=2;s=A", 9)] } });
    mirror.accept(odd);
    mirror.accept(odd);
    expect(requests).toHaveLength(asked);
    expect((mirror.state.rows[0].value as { Value: number }).Value).toBe(asked === 0 ? 2 : shown);
    // The whole state, once it comes, is followed again.
    publisher.publish(content({ rows: [row("ns=2;s=A", 4)] }), true);
    mirror.accept(sent[3]);
    publisher.publish(content({ rows: [row("ns=2;s=A", 5)] }));
    mirror.accept(sent[4]);
    expect((mirror.state.rows[0].value as { Value: number }).Value).toBe(5);
    expect(requests).toHaveLength(asked);
  });

  it("lets go of the changes that come before the state it asked for, without asking again", () => {
    const { sent, publisher } = shortcutsChannel();
    const requests: string[] = [];
    const mirror = new ShortcutsMirror(() => undefined, Date.now, () => requests.push("state"));
    mirror.requestState();
    publisher.publish(content());
    publisher.publish(content({ rows: [a] }));
    mirror.accept(sent[1]);
    expect(requests).toHaveLength(1);
    expect(mirror.state.rows).toEqual([]);
    mirror.accept(sent[0]);
    mirror.accept(sent[1]);
    expect(mirror.state.rows.map((entry) => entry.nodeId)).toEqual(["ns=2;s=A"]);
  });

  it("takes a trend's history only for its endpoint", () => {
    const { sent, publisher } = shortcutsChannel();
    const mirror = new ShortcutsMirror(() => undefined);
    publisher.publish(content());
    mirror.accept(sent[0]);
    const history = { startedAt: 0, boolean: false, points: [{ time: 0, value: 1 }] };
    publisher.publishTrend("opc.tcp://b", { nodeId: "ns=2;s=A", resource: 1, history });
    mirror.accept(sent[1]);
    expect(mirror.revision).toBe(0);
    publisher.publishTrend("opc.tcp://a", { nodeId: "ns=2;s=A", resource: 1, history });
    mirror.accept(sent[2]);
    expect(mirror.revision).toBe(1);
    expect(mirror.readTrend("ns=2;s=A")?.points).toEqual(history.points);
  });
});

describe("shortcutValueText", () => {
  const variable: ShortcutPanelRow = { nodeId: "ns=2;s=T", browseName: "T", displayName: "T", nodeClass: 2 };
  it.each([
    ["disconnected", { ...variable, value: { Value: 1 } }, false, disconnectedText],
    ["an error", { ...variable, error: "Monitoring stopped", value: { Value: 1 } }, true, "Monitoring stopped"],
    ["no value yet", variable, true, waitingText],
    ["a bad status", { ...variable, value: { Status: { Code: 0x80340000 } } }, true, "BadNodeIdUnknown (0x80340000)"],
    ["a value", { ...variable, value: { UaType: 6, Value: 12 } }, true, "12"],
    ["a method", { ...variable, nodeClass: 4 }, true, ""],
  ])("shows %s", (_case, row, connected, text) => {
    expect(shortcutValueText(row, connected).text).toBe(text);
  });
});
