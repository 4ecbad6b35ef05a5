import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import type { BridgeOperation } from "../bridge/messages";
import { BridgeContext } from "../shared/bridge-context";
import { NodeIdBrowser, NodeIdEditor, NodeIdField, nodeSelectionPresets } from "./index";

afterEach(cleanup);

// Objects holds a Boiler (Object) and its type BoilerType (ObjectType) below BaseObjectType.
function server() {
  const sent: BridgeOperation[] = [];
  const classes: Record<string, number> = { "ns=2;s=Boiler": 1, "ns=2;i=1001": 8 };
  const forward: Record<string, object[]> = {
    "i=58": [{ nodeId: "ns=2;i=1001", browseName: "2:BoilerType", displayName: "BoilerType", nodeClass: 8, referenceTypeId: "i=45" }],
  };
  const inverse: Record<string, object[]> = { "ns=2;i=1001": [{ nodeId: "ns=0;i=58", nodeClass: 8, isForward: false }] };
  const sendOperations = vi.fn(async (operations: readonly BridgeOperation[]) => {
    sent.push(...operations);
    return operations.map((operation) => {
      if (operation.operation === "ReadTypedValue") {
        return { handle: 1, serviceResult: 0, result: { valueJson: JSON.stringify({ UaType: 6, Value: classes[operation.nodeId as string] ?? 0 }) } };
      }
      const { nodeId, browseDirection } = operation.nodeToBrowse as { nodeId: string; browseDirection: number };
      const references = (browseDirection === 0 ? forward : inverse)[nodeId] ?? [];
      return { handle: 1, serviceResult: 0, result: { references } };
    });
  });
  return { sent, bridge: { sendOperations } as unknown as BridgeClient };
}

describe("NodeIdEditor", () => {
  it("takes a typed text apart and reports an invalid one", () => {
    const onChange = vi.fn();
    render(<NodeIdEditor value="i=85" onChange={onChange} />);
    const text = screen.getByRole("textbox", { name: "String representation" });
    fireEvent.change(text, { target: { value: "s=Pump" } });
    expect(onChange).toHaveBeenLastCalledWith("s=Pump");
    expect(screen.getByRole("combobox", { name: "Identifier type" }).textContent).toBe("String");
    expect(screen.getByRole("textbox", { name: "Identifier" })).toHaveProperty("value", "Pump");
    fireEvent.change(text, { target: { value: "ns=2;i=x" } });
    expect(screen.getByText("Enter a valid NodeId, e.g. ns=2;i=123 or s=MyNode")).toBeTruthy();
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("resets the identifier when the type changes and writes the namespace", () => {
    const onChange = vi.fn();
    render(<NodeIdEditor value="ns=3;s=Pump" onChange={onChange} />);
    fireEvent.mouseDown(screen.getByRole("combobox", { name: "Identifier type" }));
    fireEvent.click(screen.getByRole("option", { name: "GUID" }));
    expect(onChange).toHaveBeenLastCalledWith("ns=3;g=00000000-0000-0000-0000-000000000000");
  });
});

describe("NodeIdBrowser", () => {
  it("shows no hierarchy for an id by namespace URI and says it cannot validate it", () => {
    const { bridge } = server();
    render(
      <BridgeContext.Provider value={bridge}>
        <NodeIdBrowser value="nsu=urn:a;i=5" constraint={nodeSelectionPresets.BaseObjectType} onChange={vi.fn()} />
      </BridgeContext.Provider>,
    );
    expect(screen.getByText("Browsing the connected server is unavailable for this target. Enter the identifier directly.")).toBeTruthy();
    expect(screen.getByText("Select a node from the connected server to validate this constraint")).toBeTruthy();
    expect(screen.queryByRole("tree")).toBeNull();
  });

  it("says so without a bridge", () => {
    render(<NodeIdBrowser value="i=2253" constraint={nodeSelectionPresets.BaseObjectType} onChange={vi.fn()} />);
    expect(screen.getByText("Connect to a server to validate this selection")).toBeTruthy();
  });

  it("checks a typed id against the constraint and lets the tree pick an allowed one", async () => {
    const { bridge } = server();
    const onChange = vi.fn();
    const { rerender } = render(
      <BridgeContext.Provider value={bridge}>
        <NodeIdBrowser value="ns=2;s=Boiler" constraint={nodeSelectionPresets.BaseObjectType} onChange={onChange} />
      </BridgeContext.Provider>,
    );
    expect(screen.getByText("Checking node selection…")).toBeTruthy();
    expect(await screen.findByText("Select a node of class ObjectType")).toBeTruthy();
    const type = await screen.findByRole("treeitem", { name: "BoilerType" });
    fireEvent.click(type);
    expect(onChange).toHaveBeenCalledWith("ns=2;i=1001");
    rerender(
      <BridgeContext.Provider value={bridge}>
        <NodeIdBrowser value="ns=2;i=1001" constraint={nodeSelectionPresets.BaseObjectType} onChange={onChange} />
      </BridgeContext.Provider>,
    );
    await waitFor(() => expect(screen.queryByText(/Checking node selection|Select a node of class/)).toBeNull());
  });
});

describe("NodeIdField", () => {
  it("opens Select NodeId at the value and writes the chosen text, or clears it", async () => {
    const onChange = vi.fn();
    render(<NodeIdField label="TypeDefinition" value="ns=0;i=61" allowEmpty onChange={onChange} />);
    expect(screen.getByRole("textbox", { name: "TypeDefinition" })).toHaveProperty("value", "i=61");
    fireEvent.click(screen.getByRole("button", { name: "Select TypeDefinition" }));
    const dialog = screen.getByRole("dialog", { name: "Select NodeId" });
    const text = within(dialog).getByRole("textbox", { name: "String representation" });
    expect(text).toHaveProperty("value", "ns=0;i=61");
    fireEvent.change(text, { target: { value: "i=58" } });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Select" })));
    expect(onChange).toHaveBeenCalledWith("i=58");
    fireEvent.click(screen.getByRole("button", { name: "Clear TypeDefinition" }));
    expect(onChange).toHaveBeenLastCalledWith(null);
  });
});
