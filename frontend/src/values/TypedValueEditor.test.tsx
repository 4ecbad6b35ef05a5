import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { valueJsonTransport } from "../bridge/value-json-transport";
import { configSchema, fixtureSchemas, typedValueResult, unionSchema } from "./typed-value-fixture";
import { TypedValueEditor } from "./TypedValueEditor";
import { standaloneDocument, typedValueDocument, type JsonObject, type TypedValueDocument } from "./typed-value";
import { type ValueSchema } from "./value-schema";
import { BridgeContext } from "../shared/bridge-context";
import { fakeValueBridge } from "./value-test-bridge";
import { loadNodeIdPickers, registerNodeIdPickers } from "../app/node-id-pickers";

// The editors show the address-space feature's pickers, as every window that draws them does;
// the pickers are in before the first editor draws, as in a window whose tree is shown.
registerNodeIdPickers();
beforeAll(loadNodeIdPickers);

afterEach(cleanup);

function Harness({ document, bridge, onValue }: { document: TypedValueDocument; bridge?: BridgeClient; onValue: (value: JsonObject) => void }) {
  const [value, setValue] = useState(document.value);
  return (
    <BridgeContext.Provider value={bridge}>
      <TypedValueEditor
        document={document}
        value={value}
        onChange={(next) => {
          setValue(next);
          onValue(next);
        }}
      />
    </BridgeContext.Provider>
  );
}

function renderEditor(document: TypedValueDocument, bridge?: BridgeClient) {
  const seen: { value: JsonObject } = { value: document.value };
  render(<Harness document={document} bridge={bridge} onValue={(value) => (seen.value = value)} />);
  return seen;
}

describe("structures", () => {
  it("adds and removes an optional field and edits a nested field", async () => {
    const seen = renderEditor(standaloneDocument(configSchema, fixtureSchemas()));
    const include = screen.getByRole("checkbox", { name: "Include Note" });
    fireEvent.click(include);
    expect(seen.value.Value).toMatchObject({ Note: "" });
    fireEvent.click(screen.getByRole("checkbox", { name: "Include Note" }));
    expect(seen.value.Value).not.toHaveProperty("Note");

    fireEvent.change(screen.getByRole("textbox", { name: "Limit" }), { target: { value: "-9223372036854775808" } });
    expect((seen.value.Value as JsonObject).Limit).toBe("-9223372036854775808");
    const origin = screen.getByRole("group", { name: "Origin" });
    fireEvent.change(within(origin).getByRole("textbox", { name: "X" }), { target: { value: "2.5" } });
    expect((seen.value.Value as JsonObject).Origin).toEqual({ X: 2.5, Y: 0 });
  });

  it("switches a union member and back to None", async () => {
    const seen = renderEditor(standaloneDocument(unionSchema, fixtureSchemas()));
    fireEvent.mouseDown(screen.getByRole("combobox", { name: "Active member" }));
    fireEvent.click(await screen.findByRole("option", { name: "Label (switch 2)" }));
    expect(seen.value.Value).toEqual({ Label: "" });
    fireEvent.mouseDown(screen.getByRole("combobox", { name: "Active member" }));
    fireEvent.click(await screen.findByRole("option", { name: "None (switch 0)" }));
    expect(seen.value.Value).toEqual({});
  });

  it("shows a validation message for a wrong nested value and keeps it as typed", () => {
    const seen = renderEditor(standaloneDocument(configSchema, fixtureSchemas()));
    fireEvent.change(screen.getByRole("textbox", { name: "Limit" }), { target: { value: "9223372036854775808" } });
    expect(screen.getByText("Integer is out of range")).toBeTruthy();
    expect((seen.value.Value as JsonObject).Limit).toBe("0");
  });
});

describe("qualified names", () => {
  it("keeps the namespace prefix and switches to null", () => {
    const document = standaloneDocument(fixtureSchemas()[19], fixtureSchemas());
    document.value = { UaType: 20, Value: "2:Old" };
    const seen = renderEditor(document);
    fireEvent.change(screen.getByRole("textbox", { name: "Name" }), { target: { value: "Pump" } });
    expect(seen.value.Value).toBe("2:Pump");
    fireEvent.click(screen.getByRole("checkbox", { name: "Include Name" }));
    expect(seen.value.Value).toBeNull();
  });
});

describe("arrays", () => {
  const byteArray = () =>
    typedValueDocument(typedValueResult('{"UaType":3,"Value":[1,2,3]}', "i=3", { valueKind: "variant", constraint: { valueRank: 1 } }));

  it("says a ByteString element is typed as Base64 while its cell is edited", () => {
    renderEditor(typedValueDocument(typedValueResult('{"UaType":15,"Value":["AAE=",""]}', "i=15", { valueKind: "variant", constraint: { valueRank: 1 } })));
    fireEvent.keyDown(screen.getByRole("button", { name: "Edit Value[1]" }), { key: "F2" });
    expect((screen.getByRole("textbox", { name: "Edit Value[1]" }) as HTMLInputElement).placeholder).toBe("Base64");
  });

  it("keeps the old value of a Byte cell edited to 300, with the reason in the tooltip", async () => {
    const seen = renderEditor(byteArray());
    const cell = screen.getByRole("button", { name: "Edit Value[1]" });
    fireEvent.keyDown(cell, { key: "F2" });
    const field = screen.getByRole("textbox", { name: "Edit Value[1]" });
    fireEvent.change(field, { target: { value: "300" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await screen.findByText("Integer is out of range · Escape to cancel")).toBeTruthy();
    expect(seen.value.Value).toEqual([1, 2, 3]);
    fireEvent.change(field, { target: { value: "200" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(seen.value.Value).toEqual([1, 200, 3]));
  });

  it("replaces an edited Double by the native text and keeps the digits of the others through edits and a resize", async () => {
    const native = fakeValueBridge();
    const document = typedValueDocument(
      typedValueResult('{"UaType":11,"Value":[1.50,1.5,1e2]}', "i=11", { valueKind: "variant", constraint: { valueRank: 1 } }),
    );
    const seen = renderEditor(document, native.bridge);
    fireEvent.doubleClick(screen.getByRole("button", { name: "Edit Value[1]" }));
    const field = screen.getByRole("textbox", { name: "Edit Value[1]" });
    fireEvent.change(field, { target: { value: "0.10" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(valueJsonTransport(seen.value)).toBe('{"UaType":11,"Value":[1.50,0.1,1e2]}'));
    fireEvent.change(screen.getByRole("textbox", { name: "Size 1" }), { target: { value: "2" } });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(valueJsonTransport(seen.value)).toBe('{"UaType":11,"Value":[1.50,0.1],"Dimensions":[2]}');
  });

  it("opens a 100,000-element Double array with one page of rows and moves between pages", () => {
    const elements = Array.from({ length: 100000 }, (_, index) => index);
    const document = typedValueDocument(
      typedValueResult(JSON.stringify({ UaType: 11, Value: elements }), "i=11", { valueKind: "variant", constraint: { valueRank: 1 } }),
    );
    renderEditor(document);
    // One page of rows stands for the whole array; the frame budget is measured in the program.
    const table = screen.getByRole("table", { name: "Value array" });
    expect(within(table).getAllByRole("row")).toHaveLength(21);
    const pages = screen.getByRole("navigation", { name: "Value array pages" });
    fireEvent.click(within(pages).getByRole("button", { name: "Go to last page" }));
    expect(within(table).getByRole("rowheader", { name: "[99999]" })).toBeTruthy();
  });

  it("edits a field of one of 10,000 structures in place, keeping the digits of the rest", async () => {
    const point = { X: 1, Y: 2 };
    const elements = Array.from({ length: 10000 }, () => '{"UaTypeId":"ns=2;i=3001","X":1.0,"Y":2}');
    const document = typedValueDocument(
      typedValueResult(`{"UaType":22,"Value":[${elements.join(",")}]}`, "ns=2;i=3001", {
        valueKind: "variant",
        constraint: { valueRank: 1 },
      }),
    );
    const seen = renderEditor(document);
    const table = screen.getByRole("table", { name: "Value array" });
    expect(within(table).getAllByRole("columnheader").map((header) => header.textContent)).toEqual(["Index", "X", "Y"]);
    fireEvent.doubleClick(within(table).getByRole("button", { name: "Edit Value[3].Y" }));
    const field = screen.getByRole("textbox", { name: "Edit Value[3].Y" });
    fireEvent.change(field, { target: { value: "7" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect((seen.value.Value as JsonObject[])[3]).toEqual({ UaTypeId: "ns=2;i=3001", X: 1, Y: 7 }));
    expect((seen.value.Value as JsonObject[])[4]).toEqual({ UaTypeId: "ns=2;i=3001", ...point });
    const written = (seen.value.Value as JsonObject[]).slice(2, 5).map((element) => valueJsonTransport(element));
    expect(written).toEqual([
      '{"UaTypeId":"ns=2;i=3001","X":1.0,"Y":2}',
      '{"UaTypeId":"ns=2;i=3001","X":1.0,"Y":7}',
      '{"UaTypeId":"ns=2;i=3001","X":1.0,"Y":2}',
    ]);
  });

  it("marks a structure element that lacks a required field in its cell", () => {
    const elements = [
      { UaTypeId: "ns=2;i=3002", Limit: "1", Origin: { X: 0, Y: 0 }, Mode: 0, Samples: [] },
      { UaTypeId: "ns=2;i=3002", Name: "b", Limit: "2", Origin: { X: 0, Y: 0 }, Mode: 1, Samples: [] },
    ];
    const document = typedValueDocument(
      typedValueResult(JSON.stringify({ UaType: 22, Value: elements }), "ns=2;i=3002", { valueKind: "variant", constraint: { valueRank: 1 } }),
    );
    renderEditor(document);
    const table = screen.getByRole("table", { name: "Value array" });
    const missing = within(table).getByRole("button", { name: "Edit Value[0].Name" });
    expect(missing.textContent).toBe("A value is required");
    expect(missing.getAttribute("aria-invalid")).toBe("true");
    expect(within(table).getByRole("button", { name: "Edit Value[1].Name" }).textContent).toBe("b");
  });

  it("opens a nested structure element in the dialog stack and applies it", async () => {
    const document = typedValueDocument(
      typedValueResult(JSON.stringify({ UaType: 22, Value: [{ UaTypeId: "ns=2;i=3004", Count: 1 }] }), "ns=2;i=3004", {
        valueKind: "variant",
        constraint: { valueRank: 1 },
      }),
    );
    const seen = renderEditor(document);
    fireEvent.click(screen.getByRole("button", { name: "Open Value[0] details" }));
    const dialog = await screen.findByRole("dialog", { name: "Edit Value[0]" });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Count" }), { target: { value: "5" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply" }));
    await waitFor(() => expect((seen.value.Value as JsonObject[])[0]).toMatchObject({ Count: 5 }));
  });

  it("resizes an array by the shape editor", () => {
    const seen = renderEditor(byteArray());
    fireEvent.change(screen.getByRole("textbox", { name: "Size 1" }), { target: { value: "5" } });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(seen.value.Value).toEqual([1, 2, 3, 0, 0]);
    fireEvent.change(screen.getByRole("textbox", { name: "Size 1" }), { target: { value: "20000" } });
    expect(screen.getByText("Resize to at most 10,000 elements at a time")).toBeTruthy();
  });
});

describe("DataValue documents", () => {
  it("removes and restores the payload with the value checkbox", () => {
    const document = typedValueDocument(typedValueResult('{"UaType":6,"Value":42,"Status":{}}', "i=6"));
    const seen = renderEditor(document);
    const include = screen.getByRole("checkbox", { name: "Include DataValue value" });
    fireEvent.click(include);
    expect(seen.value).toEqual({ Status: {} });
    fireEvent.click(screen.getByRole("checkbox", { name: "Include DataValue value" }));
    expect(seen.value).toMatchObject({ UaType: 6, Value: 42 });
  });

  it("edits the status code through the metadata editor", () => {
    const document = typedValueDocument(typedValueResult('{"UaType":6,"Value":1,"Status":{}}', "i=6"));
    const seen = renderEditor(document);
    fireEvent.change(screen.getByRole("textbox", { name: "Hex code" }), { target: { value: "80AB0000" } });
    expect(seen.value.Status).toEqual({ Code: 0x80ab0000, Symbol: "BadInvalidArgument" });
  });
});

describe("NodeId values", () => {
  const nodeIdSchema = fixtureSchemas().find((schema) => schema.id === "i=17")!;
  const target = {
    id: "ns=2;i=3010",
    name: "Target",
    kind: "structure",
    typeKind: 27,
    variantType: 22,
    complete: true,
    fields: [{ name: "Node", dataTypeId: "i=17", isArray: false, isOptional: false }],
  };

  it("edits the value itself in the NodeId editor", async () => {
    const seen = renderEditor(standaloneDocument(nodeIdSchema, fixtureSchemas()));
    fireEvent.change(screen.getByRole("textbox", { name: "String representation" }), { target: { value: "ns=2;s=Pump" } });
    await waitFor(() => expect(seen.value.Value).toBe("ns=2;s=Pump"));
    expect(screen.getByRole("textbox", { name: "Identifier" })).toHaveProperty("value", "Pump");
  });

  it("offers a field with the Select NodeId dialog inside a structure", async () => {
    const seen = renderEditor(standaloneDocument(target, [...fixtureSchemas(), target]));
    fireEvent.click(screen.getByRole("button", { name: "Select Node" }));
    const dialog = screen.getByRole("dialog", { name: "Select NodeId" });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "String representation" }), { target: { value: "i=2253" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Select" }));
    await waitFor(() => expect((seen.value.Value as JsonObject).Node).toBe("i=2253"));
  });
});

describe("ExtensionObject bodies", () => {
  const extensionObject = fixtureSchemas().find((schema) => schema.id === "i=22")!;
  const server = { ...configSchema, id: "ns=2;i=3100", name: "Recipe" };
  // A server whose all-types answer holds only the standard types, as the native side's does:
  // its own structures are loaded one by one. Every node the picker asks about is a DataType
  // right below Structure.
  function serverBridge(schemas: ValueSchema[]) {
    const fake = fakeValueBridge();
    fake.serverSchemas = schemas;
    const answer = fake.sendOperations.getMockImplementation() as (operations: Record<string, unknown>[]) => Promise<unknown[]>;
    fake.sendOperations.mockImplementation(async (operations: Record<string, unknown>[]) => {
      const [first] = operations;
      if (first?.operation === "ResolveDataType" && first.dataTypeId === undefined) return [{ serviceResult: 0, result: { schemas: [] } }];
      if (first?.operation === "ReadTypedValue") return [{ serviceResult: 0, result: { valueJson: '{"UaType":6,"Value":64}' } }];
      if (first?.operation === "Browse") {
        const inverse = (first.nodeToBrowse as { browseDirection: number }).browseDirection === 1;
        const references = inverse ? [{ nodeId: "i=22", browseName: "0:Structure", displayName: "Structure", nodeClass: 64, isForward: false }] : [];
        return [{ serviceResult: 0, result: { references } }];
      }
      return answer(operations);
    });
    return fake;
  }
  const pick = async (nodeId: string) => {
    fireEvent.click(screen.getByRole("button", { name: "Select Body DataType" }));
    const dialog = screen.getByRole("dialog", { name: "Select NodeId" });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "String representation" }), { target: { value: nodeId } });
    const select = within(dialog).getByRole("button", { name: "Select" });
    // The picker checks the node on the server before it lets it be selected.
    await waitFor(() => expect(select).toHaveProperty("disabled", false));
    fireEvent.click(select);
  };

  it("loads a structure picked in the address space and starts its body from the defaults", async () => {
    const fake = serverBridge([...fixtureSchemas(), server]);
    const seen = renderEditor(standaloneDocument(extensionObject, fixtureSchemas()), fake.bridge);
    await pick("ns=2;i=3100");
    await waitFor(() => expect((seen.value.Value as JsonObject).UaTypeId).toBe("ns=2;i=3100"));
    expect(seen.value.Value).toMatchObject({ Name: "", Limit: "0", Origin: { X: 0, Y: 0 } });
    expect(fake.sendOperations.mock.calls.map(([operations]) => operations[0])).toContainEqual({ operation: "ResolveDataType", dataTypeId: "ns=2;i=3100" });
    expect(await screen.findByRole("group", { name: "Body" })).toBeTruthy();
    expect(screen.queryByText("Select a concrete structure or union, not an ExtensionObject wrapper.")).toBeNull();
  });

  it.each([
    ["a type the server does not return", "ns=2;i=9999", "The selected datatype is not a supported concrete structure or union."],
    ["a loaded type that is no structure", "i=11", "Select a concrete structure or union, not an ExtensionObject wrapper."],
  ])("refuses %s", async (_name, nodeId, message) => {
    const fake = serverBridge([...fixtureSchemas(), server]);
    const seen = renderEditor(standaloneDocument(extensionObject, fixtureSchemas()), fake.bridge);
    await pick(nodeId);
    expect(await screen.findByText(message)).toBeTruthy();
    expect(seen.value.Value).toEqual({});
  });
});
