import { describe, expect, it } from "vitest";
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
});
