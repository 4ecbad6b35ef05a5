import { describe, expect, it } from "vitest";
import { parseBridgeMessageJson, parseValueJson, valueJsonTransport } from "../bridge/value-json-transport";
import { eventFieldValue, formatEventValue } from "./event-values";

describe("event field values", () => {
  it.each<[string, unknown, string]>([
    ["a LocalizedText reads as its text", { UaType: 21, Value: { Text: "tick 3", Locale: "" } }, "tick 3"],
    ["a QualifiedName reads as its name", { UaType: 20, Value: { Name: "Pump" } }, "Pump"],
    ["a UInt16", { UaType: 5, Value: 700 }, "700"],
    ["a NodeId", { UaType: 17, Value: "i=2041" }, "i=2041"],
    ["null", null, "null"],
    ["a long text is cut", { UaType: 12, Value: "x".repeat(2500) }, "x".repeat(2000) + "…"],
    ["untyped JSON keeps at most 32 elements", Array.from({ length: 40 }, (_, index) => index), JSON.stringify([...Array.from({ length: 32 }, (_, index) => index), "… 8 more"])],
  ])("%s", (_name, value, text) => {
    expect(formatEventValue(value)).toBe(text);
  });

  it("finds a field by its name with or without the slash", () => {
    const record = { names: ["/Severity", "Message"], fields: [{ UaType: 5, Value: 100 }, { UaType: 21, Value: { Text: "hi" } }] };
    expect(eventFieldValue(record, "Severity")).toBe("100");
    expect(eventFieldValue(record, "Message")).toBe("hi");
    expect(eventFieldValue(record, "Time")).toBe("—");
  });

  // Each field as the native side writes it into an event notification, and what it reads as.
  describe.each<[string, string, string]>([
    ["a Double", '{"UaType":11,"Value":21.5}', "21.5"],
    ["a whole Double keeps its written digits", '{"UaType":11,"Value":2.0}', "2.0"],
    ["a large Double", '{"UaType":11,"Value":1e+300}', "1e+300"],
    ["a negative zero", '{"UaType":11,"Value":-0.0}', "-0.0"],
    ["a Float", '{"UaType":10,"Value":0.1}', "0.1"],
    ["a Double array", '{"UaType":11,"Value":[0.5,-1.25]}', "[0.5, -1.25]"],
  ])("an event's %s", (_name, field, text) => {
    const message = `{"kind":"notification","payload":[{"type":"event","monitoredItem":4,"fields":[${field}],"fieldNames":["ns=2;s=ShiftEventType/2:Reading"]}]}`;
    const received = () => (parseBridgeMessageJson(message) as { payload: { fields: unknown[] }[] }).payload[0].fields[0];

    it("reads in the Event History and the Event fields dialog", () => {
      expect(formatEventValue(received())).toBe(text);
      expect(eventFieldValue({ names: ["ns=2;s=ShiftEventType/2:Reading"], fields: [received()] }, "ns=2;s=ShiftEventType/2:Reading")).toBe(text);
    });

    it("reads the same in the detached Event History, which gets it as JSON", () => {
      expect(formatEventValue((parseValueJson(valueJsonTransport({ fields: [received()] })) as { fields: unknown[] }).fields[0])).toBe(text);
    });
  });

  it.each<[string, unknown, string]>([
    ["a Double", { UaType: 11, Value: 21.5 }, "21.5"],
    ["a Float", { UaType: 10, Value: 0.5 }, "0.5"],
    ["a Double array", { UaType: 11, Value: [0.5, 3] }, "[0.5, 3]"],
  ])("a copied event's %s without its written digits reads as the double gives it", (_name, value, text) => {
    expect(formatEventValue(value)).toBe(text);
  });
});
