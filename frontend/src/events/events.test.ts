import { describe, expect, it, vi } from "vitest";
import type { BridgeNotification, BridgeOperation } from "../bridge/messages";
import {
  buildEventItemRequest,
  defaultEventItemSettings,
  EventFilterBlockError,
  EventItemsController,
  filterResultError,
  type EventCondition,
  type EventItemSettings,
} from "./events";

const settings = (change: Partial<EventItemSettings> = {}): EventItemSettings => ({
  ...defaultEventItemSettings(),
  fields: ["/Time", "/Message"],
  ...change,
});

const severityField = {
  text: "/Severity",
  suffix: "/Severity",
  operand: { TypeDefinitionId: "i=2041", BrowsePath: ["Severity"], AttributeId: 13, IndexRange: "" },
  typeName: "BaseEventType",
};

describe("buildEventItemRequest", () => {
  it.each<[string, Partial<EventItemSettings>, string]>([
    ["blank notifier", { nodeId: "  " }, "Enter an EventNotifier NodeId"],
    ["queue size 0", { queueSize: 0 }, "Queue size must be between 1 and 100000"],
    ["queue size 100001", { queueSize: 100001 }, "Queue size must be between 1 and 100000"],
    ["queue size not a number", { queueSize: Number.NaN }, "Queue size must be between 1 and 100000"],
    ["severity 1001", { minimumSeverity: 1001 }, "Severity must be between 0 and 1000"],
    ["severity 1.5", { minimumSeverity: 1.5 }, "Severity must be between 0 and 1000"],
    ["no fields", { fields: [] }, "Select between 1 and 64 event fields"],
    [
      "65 fields",
      { fields: ["/Time"], selectedFields: Array.from({ length: 64 }, (_, index) => ({ ...severityField, text: `/F${index}` })) },
      "Select between 1 and 64 event fields",
    ],
    ["a query over 64 KB", { whereMode: "query", whereClause: "/Severity > " + "9".repeat(65536) }, "Event filter exceeds 64 KB"],
  ])("refuses %s", (_name, change, message) => {
    expect(() => buildEventItemRequest(settings(change))).toThrow(message);
  });

  it("sends the common fields as paths and the additional ones as select clauses", () => {
    expect(buildEventItemRequest(settings())).toEqual({
      filterJson: '{"SelectClauses":[]}',
      fieldPaths: ["/Time", "/Message"],
      eventType: "i=2041",
      minimumSeverity: 0,
      whereClause: "",
    });
    const request = buildEventItemRequest(
      settings({ fields: [], selectedFields: [severityField], eventType: " ns=0;i=2130 ", whereClause: "  /Severity > 5 ", whereMode: "query" }),
    );
    expect(JSON.parse(request.filterJson)).toEqual({ SelectClauses: [severityField.operand] });
    expect(request).toMatchObject({ fieldPaths: [], eventType: "i=2130", whereClause: "/Severity > 5" });
    // A query left behind in visual mode is not sent.
    expect(buildEventItemRequest(settings({ whereClause: "/Severity > 5", whereMode: "visual" })).whereClause).toBe("");
  });
});

// ---- The controller against a scripted native side ----------------------------------------

type Answer = { serviceResult: number; result?: unknown };

function scriptedBridge(answers: Record<string, (operation: BridgeOperation) => Answer>) {
  let handle = 100;
  const sent: BridgeOperation[] = [];
  const bridge = {
    allocateResourceHandle: () => ++handle,
    sendOperations: vi.fn(async (operations: readonly BridgeOperation[]) =>
      operations.map((operation) => {
        sent.push(operation);
        const answer = answers[operation.operation]?.(operation) ?? { serviceResult: 0x80010000 };
        return { handle: 1, ...answer };
      }),
    ),
  };
  return { bridge, sent };
}

const created = (): Answer => ({ serviceResult: 0, result: { filterResult: {}, monitoredItemId: 7, queueSize: 500 } });

function event(monitoredItem: number, extra: Partial<BridgeNotification> = {}): BridgeNotification {
  return { type: "event", monitoredItem, fields: [{ UaType: 5, Value: 100 }], fieldNames: ["Severity"], ...extra } as BridgeNotification;
}

async function controllerWithItem(answers: Record<string, (operation: BridgeOperation) => Answer> = {}) {
  const scripted = scriptedBridge({ CreateEventMonitoredItem: created, ...answers });
  const controller = new EventItemsController(scripted.bridge, () => new Date("2026-01-01T00:00:00Z"));
  controller.connection(true, [1]);
  const item = await controller.save(settings(), 1);
  return { controller, item: item!, ...scripted };
}

describe("EventItemsController history", () => {
  it("keeps the newest records within the limit and counts what it evicts or loses", async () => {
    const { controller, item } = await controllerWithItem();
    controller.notifications([event(item.resource, { dropped: 3, fields: [] })]);
    expect(controller.getSnapshot()).toMatchObject({ records: [], dropped: 3 });

    controller.notifications(Array.from({ length: 1001 }, () => event(item.resource)));
    expect(controller.getSnapshot().records).toHaveLength(1000);
    expect(controller.getSnapshot().records[0].id).toBe(2);
    expect(controller.getSnapshot().dropped).toBe(4);

    controller.setLimit(10);
    expect(controller.getSnapshot().records.map((record) => record.id)).toEqual([992, 993, 994, 995, 996, 997, 998, 999, 1000, 1001]);
    expect(controller.getSnapshot().dropped).toBe(994);
    controller.setLimit(0);
    controller.setLimit(10001);
    expect(controller.getSnapshot().limit).toBe(10);

    const huge = event(item.resource, { fields: [{ UaType: 12, Value: "x".repeat(262200) }] });
    controller.notifications([huge]);
    expect(controller.getSnapshot().records).toHaveLength(10);
    expect(controller.getSnapshot().dropped).toBe(995);

    controller.clear();
    controller.notifications([event(item.resource)]);
    // Ids are never reused, not even after clearing.
    expect(controller.getSnapshot()).toMatchObject({ dropped: 0, records: [{ id: 1002, label: "Server events", names: ["Severity"] }] });
  });

  it("shows events of an item whose creation answer is still on its way, and none of unknown items", async () => {
    let release: (answer: Answer) => void = () => undefined;
    const scripted = scriptedBridge({});
    scripted.bridge.sendOperations.mockImplementationOnce(
      () => new Promise((resolve) => (release = (answer) => resolve([{ handle: 1, ...answer }]))),
    );
    const controller = new EventItemsController(scripted.bridge);
    controller.connection(true, [1]);
    const saving = controller.save(settings({ label: "Early" }), 1);
    await vi.waitFor(() => expect(scripted.bridge.sendOperations).toHaveBeenCalled());
    controller.notifications([event(101), event(999)]);
    expect(controller.getSnapshot().records.map((record) => [record.item, record.label, record.names])).toEqual([[101, "Early", ["Severity"]]]);
    release(created());
    await saving;
    expect(controller.getSnapshot()).toMatchObject({ busy: false, items: [{ resource: 101, monitoredItemId: 7 }] });
  });

  it("forgets its items but keeps the history on a connection change, and drops lost items and subscriptions", async () => {
    const { controller, item } = await controllerWithItem();
    controller.notifications([event(item.resource)]);
    controller.notifications([event(item.resource), { type: "resourceLost", resource: item.resource, status: 0 }]);
    expect(controller.getSnapshot()).toMatchObject({ items: [], records: [{ id: 1 }] });

    const second = await controller.save(settings(), 1);
    controller.connection(true, [2]);
    expect(controller.getSnapshot().items).toEqual([]);
    expect(second).toBeDefined();

    controller.notifications([{ type: "event", monitoredItem: 0, fields: [], dropped: 2 } as BridgeNotification]);
    controller.connection(false, []);
    expect(controller.getSnapshot()).toMatchObject({ items: [], records: [{ id: 1 }], dropped: 2, busy: false });
    controller.notifications([event(item.resource)]);
    expect(controller.getSnapshot().records).toHaveLength(1);

    // Back on the server, the restored item's events follow the ones kept, with new ids.
    controller.connection(true, [1]);
    const restored = await controller.save(settings(), 1);
    controller.notifications([event(restored!.resource)]);
    expect(controller.getSnapshot().records.map((record) => record.id)).toEqual([1, 2]);
  });
});

describe("EventItemsController save", () => {
  const model = { id: "root", operator: 0, operands: [] };
  const where = (count: number, extra: Partial<EventCondition> = {}) => () => ({
    serviceResult: 0,
    result: {
      filterJson: '{"Elements":["…"]}',
      query: "",
      model,
      elementIds: Array.from({ length: count }, (_, index) => `b${index}`),
      visualError: "",
      queryError: "",
      ...extra,
    },
  });

  it("sends a compiled condition as whereFilterJson and never a monitoring mode", async () => {
    const { sent } = await controllerWithItem({ NormalizeEventWhere: where(1) });
    expect(sent.map((operation) => operation.operation)).toEqual(["CreateEventMonitoredItem"]);

    const scripted = scriptedBridge({ NormalizeEventWhere: where(1), CreateEventMonitoredItem: created });
    const controller = new EventItemsController(scripted.bridge);
    controller.connection(true, [1]);
    await controller.save(settings({ whereMode: "visual", whereModel: model }), 1);
    expect(scripted.sent[0]).toMatchObject({ operation: "NormalizeEventWhere", model });
    expect(scripted.sent[1]).toEqual({
      operation: "CreateEventMonitoredItem",
      subscription: 1,
      monitoredItem: 101,
      nodeId: "i=2253",
      filterJson: '{"SelectClauses":[]}',
      fieldPaths: ["/Time", "/Message"],
      eventType: "i=2041",
      minimumSeverity: 0,
      whereClause: "",
      whereFilterJson: '{"Elements":["…"]}',
      queueSize: 1000,
      discardOldest: true,
    });
  });

  it.each([
    [61, 0, true],
    [62, 0, true],
    [63, 0, false],
    [60, 1, true],
    [61, 1, false],
  ])("a condition of %i elements with minimum severity %i fits: %s", async (count, minimumSeverity, fits) => {
    const scripted = scriptedBridge({ NormalizeEventWhere: where(count), CreateEventMonitoredItem: created });
    const controller = new EventItemsController(scripted.bridge);
    controller.connection(true, [1]);
    const saving = controller.save(settings({ whereMode: "visual", whereModel: model, minimumSeverity }), 1);
    if (fits) await expect(saving).resolves.toBeDefined();
    else await expect(saving).rejects.toThrow("At most 64 filter elements are allowed, including EventType and Minimum severity");
    expect(controller.getSnapshot().busy).toBe(false);
  });

  it("refuses without a connection, with a vanished subscription, and a modify that changes the target", async () => {
    const { controller, item } = await controllerWithItem();
    await expect(controller.save(settings(), 2)).rejects.toThrow("The subscription is no longer available");
    await expect(controller.save(settings({ nodeId: "ns=1;s=UiPeer" }), 1, item.resource)).rejects.toThrow(
      "The event target cannot change during modify",
    );
    await expect(controller.save(settings(), 1, 4242)).rejects.toThrow("The event monitored item is no longer available");
    controller.connection(false, []);
    await expect(controller.save(settings(), 1)).rejects.toThrow("The subscription is no longer available");
  });

  it("drops an answer that arrives after the connection changed", async () => {
    let release: (answer: Answer) => void = () => undefined;
    const scripted = scriptedBridge({});
    scripted.bridge.sendOperations.mockImplementationOnce(
      () => new Promise((resolve) => (release = (answer) => resolve([{ handle: 1, ...answer }]))),
    );
    const controller = new EventItemsController(scripted.bridge);
    controller.connection(true, [1]);
    const saving = controller.save(settings(), 1);
    await vi.waitFor(() => expect(scripted.bridge.sendOperations).toHaveBeenCalled());
    controller.connection(false, []);
    controller.connection(true, [1]);
    release(created());
    await expect(saving).resolves.toBeUndefined();
    expect(controller.getSnapshot().items).toEqual([]);
  });

  it("takes a created item with a refused select clause for a failure and deletes it again", async () => {
    const refusing = (): Answer => ({
      serviceResult: 0,
      result: { filterResult: { SelectClauseResults: [{}, { Code: 0x80340000 }] }, monitoredItemId: 7, queueSize: 500 },
    });
    const scripted = scriptedBridge({
      CreateEventMonitoredItem: refusing,
      DeleteEventMonitoredItem: () => ({ serviceResult: 0, result: { filterResult: {} } }),
    });
    const controller = new EventItemsController(scripted.bridge);
    controller.connection(true, [1]);
    await expect(controller.save(settings(), 1)).rejects.toThrow(/^The server cannot return the event field \/Message: BadNodeIdUnknown/);
    expect(scripted.sent.map((operation) => operation.operation)).toEqual(["CreateEventMonitoredItem", "DeleteEventMonitoredItem"]);
    expect(scripted.sent[1]).toMatchObject({ subscription: 1, monitoredItem: scripted.sent[0].monitoredItem });
    expect(controller.getSnapshot()).toMatchObject({ items: [], busy: false });
  });

  it("keeps a modified item the server holds with a refused where element and names the block", async () => {
    const { controller, item, sent } = await controllerWithItem({
      NormalizeEventWhere: where(1),
      ModifyEventMonitoredItem: () => ({
        serviceResult: 0,
        result: { filterResult: { WhereClauseResult: { ElementResults: [{}, {}, { StatusCode: { Code: 0x80490000 } }] } }, monitoredItemId: 7, queueSize: 50 },
      }),
    });
    const modifying = controller.save(settings({ whereMode: "visual", whereModel: model, queueSize: 50 }), 1, item.resource);
    await expect(modifying).rejects.toMatchObject({ name: "EventFilterBlockError", blockId: "b0" });
    expect(sent.some((operation) => operation.operation === "DeleteEventMonitoredItem")).toBe(false);
    expect(controller.getSnapshot().items).toMatchObject([{ resource: item.resource, settings: { queueSize: 50 } }]);
  });

  it("refuses a result without the revised queue size", async () => {
    const scripted = scriptedBridge({ CreateEventMonitoredItem: () => ({ serviceResult: 0, result: { filterResult: {} } }) });
    const controller = new EventItemsController(scripted.bridge);
    controller.connection(true, [1]);
    await expect(controller.save(settings(), 1)).rejects.toThrow("Invalid event monitored-item result");
  });

  it("removes an item and reports a failed delete by its status", async () => {
    const { controller, item } = await controllerWithItem({
      DeleteEventMonitoredItem: () => ({ serviceResult: 0x803e0000, result: { filterResult: {} } }),
    });
    await expect(controller.remove(item)).rejects.toThrow("BadNotFound (0x803E0000)");
    expect(controller.getSnapshot().items).toHaveLength(1);
  });
});

describe("filterResultError", () => {
  const condition: EventCondition = {
    filterJson: "",
    query: "",
    model: null,
    elementIds: ["c0", "c1", "c2"],
    visualError: "",
    queryError: "",
  };
  const good = {};
  const bad = { Code: 0x80490000, Symbol: "BadFilterOperandInvalid" };

  it.each<[string, unknown[], number, string, string]>([
    [
      "a bad element 5 with a minimum severity marks condition element 1",
      [good, good, good, good, good, { StatusCode: bad, OperandStatusCodes: [] }],
      10,
      "c1",
      "The server refused this part of the condition: BadFilterOperandInvalid (0x80490000). The operand used in a content filter is not valid.",
    ],
    [
      "a good element with a bad operand names the operand's status",
      [good, good, { StatusCode: good, OperandStatusCodes: [good, { Code: 0x80350000, Symbol: "BadAttributeIdInvalid" }] }],
      0,
      "c0",
      "The server refused this part of the condition: BadAttributeIdInvalid (0x80350000). The attribute is not supported for the specified Node.",
    ],
    [
      "Good status objects are never taken for errors",
      [good, good, { StatusCode: good, OperandStatusCodes: [good] }, { StatusCode: { Symbol: "Good" } }, { StatusCode: bad }],
      0,
      "c2",
      "The server refused this part of the condition: BadFilterOperandInvalid (0x80490000). The operand used in a content filter is not valid.",
    ],
  ])("%s", (_name, elements, minimumSeverity, blockId, message) => {
    const error = filterResultError(0x80490000, { filterResult: { WhereClauseResult: { ElementResults: elements } } }, condition, minimumSeverity);
    expect(error).toBeInstanceOf(EventFilterBlockError);
    expect(error).toMatchObject({ blockId, message });
  });

  it.each<[string, unknown, string]>([
    [
      "a refused leading element names the EventType and severity condition",
      { WhereClauseResult: { ElementResults: [good, { StatusCode: bad }, good] } },
      "The server refused the EventType or Minimum severity condition: BadFilterOperandInvalid (0x80490000). The operand used in a content filter is not valid.",
    ],
    [
      "a refused select clause names its field, additional fields after the common ones",
      { SelectClauseResults: [{}, {}, { Code: 0x80340000 }], WhereClauseResult: { ElementResults: [good, good] } },
      "The server cannot return the event field /NoSuchField: BadNodeIdUnknown (0x80340000). The node id refers to a node that does not exist in the server address space.",
    ],
    [
      "a where element is named before a select clause, a code the table lacks by its number",
      { SelectClauseResults: [{ Code: 0x80340000 }], WhereClauseResult: { ElementResults: [good, good, { StatusCode: { Code: 0x80ff0000 } }] } },
      "The server refused this part of the condition: Unknown (0x80FF0000).",
    ],
  ])("%s", (_name, filterResult, message) => {
    const error = filterResultError(0x80430000, { filterResult }, condition, 0, ["/Time", "/Message", "/NoSuchField"]);
    expect(error.message).toBe(message);
  });

  it("falls back to the service status and the answer when no element is bad", () => {
    const error = filterResultError(0x80490000, { filterResult: { WhereClauseResult: { ElementResults: [good, good, { StatusCode: good }] } } }, condition, 0);
    expect(error).not.toBeInstanceOf(EventFilterBlockError);
    expect(error.message.split("\n")[0]).toBe("BadFilterOperandInvalid (0x80490000)");
    expect(error.message).toContain('  "filterResult": {');
  });
});
