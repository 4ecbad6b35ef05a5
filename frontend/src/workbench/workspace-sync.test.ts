import { describe, expect, it, vi } from "vitest";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import type { ShortcutRow } from "../monitoring";
import { acceptDataChangeState, emptyDataChangeMirror } from "../monitoring/datachange-mirror";
import { ShortcutsMirror } from "../monitoring/shortcuts-mirror";
import { initialWorkbenchState, type WorkbenchState } from "./workbench-state";
import {
  answerKeeper,
  dataChangeActionOutcome,
  dataChangeContent,
  dataChangeForNode,
  dataChangeListKeeper,
  monitoredNodeIdsKeeper,
  releasedAnswerTokens,
  revisionStamp,
  runDataChangeAction,
  runShortcutsAction,
  shortcutsContent,
  shortcutsPublisher,
  workspacePublisher,
  type ShortcutsActionTarget,
} from "./workspace-sync";

function bridge(): XqWorkspaceBridge & { published: unknown[] } {
  const published: unknown[] = [];
  return {
    published,
    publishState: (state) => void published.push(state),
    requestState: () => {},
    sendAction: () => {},
    onState: () => () => {},
    onAction: () => () => {},
  };
}

const item = (resource: number, nodeId: string, attributeId = 13, indexRange?: string) => ({
  resource,
  subscription: 1,
  nodeId,
  attributeId,
  indexRange,
});

describe("Data Change publication", () => {
  it("publishes only changes, each with a higher revision, and names the selected node", () => {
    const target = bridge();
    const publish = workspacePublisher(target, revisionStamp());
    const state = initialWorkbenchState(280);
    publish(dataChangeContent(state, "system"));
    publish(dataChangeContent({ ...state }, "system"));
    publish(dataChangeContent({ ...state, monitoringBusy: true }, "system"));
    publish(dataChangeContent({ ...state, dataChanges: [item(5, "a")] }, "dark"));
    expect(target.published.map((entry) => (entry as { revision: number }).revision)).toEqual([1, 2, 3]);
    expect(target.published[0]).toMatchObject({
      schemaVersion: 1,
      connectionState: "disconnected",
      selectedNode: { nodeId: "i=85", browseName: "Objects", displayName: "Objects", nodeClass: 1 },
    });
  });

  it.each([
    ["a connected, answering server", { connectionState: "connected" }, undefined],
    ["a silent server", { connectionState: "connected", serverSilence: { silentForMs: 5000, lastAnswerAt: "2026-01-01T10:00:00.000Z" } },
      { reason: "silent", lastAnswerAt: "2026-01-01T10:00:00.000Z" }],
    ["a lost connection being retried", { connectionState: "reconnecting", connectionLost: true, serverSilence: { silentForMs: 0, lastAnswerAt: "2026-01-01T10:00:00.000Z" } },
      { reason: "lost", lastAnswerAt: "2026-01-01T10:00:00.000Z" }],
    ["a connection the user ended", { connectionState: "disconnected" }, undefined],
  ])("tells the Data Change window that its values are not live, as this window marks them, for %s", (_case, extra, wanted) => {
    const target = bridge();
    const publish = workspacePublisher(target, revisionStamp());
    const state = { ...initialWorkbenchState(280), ...extra } as WorkbenchState;
    publish(dataChangeContent(state, "system"));
    expect(acceptDataChangeState(emptyDataChangeMirror, target.published[0]).stale).toEqual(wanted);
    // A silence counting on is the same mark: nothing more is published for it.
    if (state.connectionState === "connected" && state.serverSilence.silentForMs === 0) return;
    publish(dataChangeContent({ ...state, serverSilence: { ...state.serverSilence, silentForMs: state.serverSilence.silentForMs + 1000 } }, "system"));
    expect(target.published).toHaveLength(1);
  });

  it("sends the Data Change window no state for value batches, only for changes of the items", () => {
    const target = bridge();
    const publish = workspacePublisher(target, revisionStamp());
    const keep = dataChangeListKeeper();
    const state = initialWorkbenchState(280);
    const send = (dataChanges: typeof state.dataChanges, force = false) =>
      publish(dataChangeContent({ ...state, dataChanges }, "system", keep(dataChanges, force)), force);
    const listed = [item(5, "a"), item(6, "b")];
    send(listed);
    send(listed.map((entry) => ({ ...entry, value: { Value: 1 } })));
    send(listed.map((entry) => ({ ...entry, value: { Value: 2 } })));
    const published = () => target.published.map((entry) => (entry as { dataChanges: { resource: number; nodeId: string; label?: string; value?: unknown }[] }).dataChanges);
    expect(published()).toHaveLength(1);
    send([{ ...listed[0], label: "renamed", value: { Value: 3 } }, listed[1]]);
    send([listed[1]]);
    // A window that asks is sent the values as they are now.
    send([{ ...listed[1], value: { Value: 4 } }], true);
    expect(published().map((list) => list.map((entry) => [entry.resource, entry.label ?? entry.nodeId, entry.value]))).toEqual([
      [[5, "a", undefined], [6, "b", undefined]],
      [[5, "renamed", { Value: 3 }], [6, "b", undefined]],
      [[6, "b", undefined]],
      [[6, "b", { Value: 4 }]],
    ]);
  });

  it("sends the Node Shortcuts window no state for value batches, and the monitored nodes when the items change", () => {
    const target = bridge();
    const publisher = shortcutsPublisher(target);
    const keep = dataChangeListKeeper();
    const monitoredOf = monitoredNodeIdsKeeper();
    const state = initialWorkbenchState(280);
    const send = (dataChanges: typeof state.dataChanges) => {
      const kept = keep(dataChanges);
      publisher.publish(shortcutsContent({ ...state, dataChanges }, [], {}, monitoredOf(kept)));
    };
    const listed = [item(5, "a"), item(6, "b", 4)];
    send(listed);
    send(listed.map((entry) => ({ ...entry, value: { Value: 1 } })));
    send([...listed, item(7, "c")]);
    send([item(7, "c")]);
    type Sent = { monitoredNodeIds?: string[]; set?: { monitoredNodeIds?: string[] } };
    expect(target.published.map((entry) => (entry as Sent).monitoredNodeIds ?? (entry as Sent).set?.monitoredNodeIds)).toEqual([["a"], ["a", "c"], ["c"]]);
  });

  // Both windows that take a drop are told, since neither can read the tree's drag type.
  // What the window holds after each publication: the Data Change window takes each whole,
  // the Node Shortcuts window follows the changes.
  const dataChangeWindow = (target: ReturnType<typeof bridge>) => {
    const publish = workspacePublisher<Record<string, unknown>>(target, revisionStamp());
    return (content: Record<string, unknown>) => {
      publish(content);
      return (target.published[target.published.length - 1] as { draggedNode?: unknown }).draggedNode;
    };
  };
  const shortcutsWindow = (target: ReturnType<typeof bridge>) => {
    const publisher = shortcutsPublisher(target);
    const mirror = new ShortcutsMirror(() => undefined);
    return (content: Record<string, unknown>) => {
      const before = target.published.length;
      publisher.publish(content);
      for (const text of target.published.slice(before)) mirror.accept(JSON.parse(JSON.stringify(text)));
      return mirror.state.draggedNode;
    };
  };
  it.each([
    ["Data Change", (state: WorkbenchState) => dataChangeContent(state, "system"), dataChangeWindow],
    ["Node Shortcuts", (state: WorkbenchState) => shortcutsContent(state, [], {}), shortcutsWindow],
  ])("names the dragged node to the %s window while a drag lasts and publishes again when it ends", (_window, content, window) => {
    const target = bridge();
    const seen = window(target);
    const state = initialWorkbenchState(280);
    const node = { nodeId: "ns=2;s=T", browseName: "2:T", displayName: "T", nodeClass: 2 };
    expect([seen(content(state)), seen(content({ ...state, draggedNode: node })), seen(content(state))]).toEqual([undefined, node, undefined]);
    expect(target.published).toHaveLength(3);
  });

  it("routes the window's actions to the same operations and ignores unknown ones", () => {
    const target = {
      addSubscription: vi.fn(),
      modifySubscription: vi.fn(),
      removeSubscription: vi.fn(),
      setDefaultSubscription: vi.fn(),
      addDataChange: vi.fn(),
      modifyDataChange: vi.fn(),
      removeDataChange: vi.fn(),
    };
    expect(runDataChangeAction({ type: "modifyDataChange", resource: 4, settings: { queueSize: 2 } }, target)).toBe(true);
    expect(target.modifyDataChange).toHaveBeenCalledWith(4, { queueSize: 2 }, undefined);
    expect(runDataChangeAction({ type: "dropEverything" }, target)).toBe(false);
    expect(runDataChangeAction(null, target)).toBe(false);
  });
});

describe("Node Shortcuts", () => {
  const rows: ShortcutRow[] = [
    { nodeId: "ns=2;s=Temp", browseName: "2:Temp", displayName: "Temp", nodeClass: 2, monitoredItem: 8 },
    { nodeId: "ns=2;s=Motor", browseName: "2:Motor", displayName: "Motor", nodeClass: 1 },
  ];
  const connected = { endpointUrl: "opc.tcp://a", connectionState: "connected" as const };
  const disconnected = { ...connected, connectionState: "disconnected" as const };

  it("lists the distinct nodes with a Value item", () => {
    const state = { ...initialWorkbenchState(280), dataChanges: [item(1, "x"), item(2, "x"), item(3, "y", 4)] };
    expect(shortcutsContent(state, rows, {}).monitoredNodeIds).toEqual(["x"]);
  });

  it.each([
    ["another endpoint is ignored", { type: "remove", endpointUrl: "opc.tcp://b", nodeId: "ns=2;s=Temp" }, connected, null],
    ["remove works disconnected", { type: "remove", endpointUrl: "opc.tcp://a", nodeId: "ns=2;s=Temp" }, disconnected, ["remove", "ns=2;s=Temp"]],
    ["a trend works disconnected", { type: "requestTrend", endpointUrl: "opc.tcp://a", nodeId: "ns=2;s=Temp" }, disconnected, ["publishTrend", "ns=2;s=Temp"]],
    ["select waits for a connection", { type: "select", endpointUrl: "opc.tcp://a", nodeId: "ns=2;s=Temp" }, disconnected, null],
    ["select of a row", { type: "select", endpointUrl: "opc.tcp://a", nodeId: "ns=2;s=Motor" }, connected, ["select", "ns=2;s=Motor"]],
    ["show data change of an Object is ignored", { type: "showDataChange", endpointUrl: "opc.tcp://a", nodeId: "ns=2;s=Motor" }, connected, null],
    ["show data change of a Variable", { type: "showDataChange", endpointUrl: "opc.tcp://a", nodeId: "ns=2;s=Temp" }, connected, ["showDataChange", "ns=2;s=Temp"]],
    [
      "add normalises the NodeId",
      { type: "add", endpointUrl: "opc.tcp://a", node: { nodeId: "ns=0;i=2256", browseName: "ServerStatus", displayName: "", nodeClass: 2 } },
      connected,
      ["add", "i=2256"],
    ],
  ])("%s", (_name, action, state, expected) => {
    const calls: unknown[][] = [];
    const target: ShortcutsActionTarget = {
      publishTrend: (nodeId) => void calls.push(["publishTrend", nodeId]),
      remove: (nodeId) => void calls.push(["remove", nodeId]),
      add: (node) => void calls.push(["add", node.nodeId]),
      select: (nodeId) => void calls.push(["select", nodeId]),
      showDataChange: (nodeId) => void calls.push(["showDataChange", nodeId]),
    };
    runShortcutsAction(action, state, rows, target);
    expect(calls).toEqual(expected ? [expected] : []);
  });

  it.each([
    ["the preferred item", [12], 12],
    ["else one without index range", [99], 11],
    ["else one without index range when nothing is preferred", [undefined], 11],
  ])("showing a node's data change picks %s", (_name, preferred, expected) => {
    const items = [item(10, "n", 13, "0:1"), item(11, "n"), item(12, "n", 13, "2"), item(13, "n", 4), item(14, "m")];
    expect(dataChangeForNode(items, "n", preferred)?.resource).toBe(expected);
    expect(dataChangeForNode([item(10, "n", 13, "0:1")], "n", [undefined])?.resource).toBe(10);
  });

  // The item dialog of the window waits for the token's outcome: made, not made, or refused
  // with the server's sentence.
  it("passes the token of an item change the window waits for and tells how its work ended", async () => {
    const target = {
      addSubscription: vi.fn(),
      modifySubscription: vi.fn(),
      removeSubscription: vi.fn(),
      setDefaultSubscription: vi.fn(),
      addDataChange: vi.fn(),
      modifyDataChange: vi.fn(),
      removeDataChange: vi.fn(),
    };
    runDataChangeAction({ type: "addDataChange", settings: { nodeId: "ns=1;i=1" }, answer: "t1" }, target);
    runDataChangeAction({ type: "modifyDataChange", resource: 4, settings: {}, answer: "t2" }, target);
    runDataChangeAction({ type: "addDataChange", settings: { nodeId: "ns=1;i=2" }, answer: 7 }, target);
    expect(target.addDataChange.mock.calls).toEqual([[{ nodeId: "ns=1;i=1" }, "t1"], [{ nodeId: "ns=1;i=2" }, undefined]]);
    expect(target.modifyDataChange).toHaveBeenCalledWith(4, {}, "t2");

    expect(
      await Promise.all([
        dataChangeActionOutcome("a", Promise.resolve(true)),
        dataChangeActionOutcome("b", Promise.resolve(false)),
        dataChangeActionOutcome("c", Promise.reject(new Error("Add monitored item: BadNodeIdUnknown"))),
      ]),
    ).toEqual([
      { token: "a", applied: true },
      { token: "b", applied: false },
      { token: "c", applied: false, error: "Add monitored item: BadNodeIdUnknown" },
    ]);
  });
});

// The Data Change window closes while its item dialog waits: each outcome is told by the main
// window once, whether the release comes before it or after it was published to the closed window.
describe("answers the closed Data Change window gave up", () => {
  const refused = { token: "r", applied: false, error: "BadNodeIdUnknown (0x80340000)" };
  it.each([
    ["published before the release", ["answer", "release"], [refused]],
    ["coming after the release", ["release", "answer"], [refused]],
    ["never released: the window took it", ["answer"], []],
  ])("an outcome %s is told once", (_name, order, told) => {
    const keeper = answerKeeper();
    const toldHere: unknown[] = [];
    for (const step of order) {
      if (step === "answer" && keeper.answered("Add monitored item", refused)) toldHere.push(refused);
      if (step === "release") toldHere.push(...keeper.release(["r"]).map((kept) => kept.outcome));
    }
    expect(toldHere).toEqual(told);
    // Once told, a second release tells nothing; another token's outcome is not the window's to give up.
    if (order.includes("release")) expect(keeper.release(["r"])).toEqual([]);
    expect(keeper.answered("Add monitored item", { ...refused, token: "other" })).toBe(false);
  });

  it("keeps only the latest outcomes", () => {
    const keeper = answerKeeper(2);
    for (const token of ["a", "b", "c"]) keeper.answered("Modify monitored item", { token, applied: true });
    expect(keeper.release(["a", "b", "c"]).map((kept) => [kept.action, kept.outcome.token])).toEqual([
      ["Modify monitored item", "b"],
      ["Modify monitored item", "c"],
    ]);
  });

  it("reads the tokens of a release and nothing else", () => {
    expect(releasedAnswerTokens({ type: "releaseAnswers", tokens: ["a", 5, "b"] })).toEqual(["a", "b"]);
    expect(releasedAnswerTokens({ type: "releaseAnswers" })).toBeUndefined();
    expect(releasedAnswerTokens({ type: "addDataChange", tokens: ["a"] })).toBeUndefined();
  });
});
