import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { parseValueJson } from "../bridge/value-json-transport";
import { AddNodeDialog } from "./AddNodeDialog";
import { operationFeedbackEntries } from "../shared/operation-feedback";
import { AddReferenceDialog } from "./AddReferenceDialog";
import { DeleteNodeDialog } from "./DeleteNodeDialog";
import { DeleteReferenceDialog } from "./DeleteReferenceDialog";
import { attributesResult } from "./node-management-fixture";

afterEach(cleanup);

type Operation = Record<string, unknown>;

function fakeBridge(itemStatus: { statusCode: number; statusCodeName: string } = { statusCode: 0, statusCodeName: "Good" }) {
  const sent: Operation[] = [];
  const answer = (operation: Operation) => {
    sent.push(operation);
    switch (operation.operation) {
      case "PrepareAddNodeAttributes": {
        const name = String(operation.browseName).replace(/^[0-9]+:/, "");
        return { handle: 1, serviceResult: 0, result: attributesResult(operation.nodeClass as number, name) };
      }
      case "AddNode":
        return { handle: 1, serviceResult: 0, result: { ...itemStatus, addedNodeId: "ns=3;i=7001" } };
      case "AddReference":
      case "DeleteReference":
        return { handle: 1, serviceResult: 0, result: itemStatus };
      default:
        // The editors' number-text lookups are not under test here.
        return { handle: 1, serviceResult: 0x800b0000, result: {} };
    }
  };
  const bridge = {
    sendOperations: vi.fn(async (operations: Operation[]) => operations.map(answer)),
    subscribeNotifications: () => () => undefined,
  } as unknown as BridgeClient;
  const of = (name: string) => sent.filter((operation) => operation.operation === name);
  return { bridge, of };
}

const textbox = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

async function openAddNode(parentNodeId: string, itemStatus?: { statusCode: number; statusCodeName: string }) {
  const fake = fakeBridge(itemStatus);
  const onCreated = vi.fn();
  render(<AddNodeDialog open bridge={fake.bridge} parentNodeId={parentNodeId} onCreated={onCreated} onClose={() => undefined} />);
  await screen.findByRole("textbox", { name: "WriteMask" });
  return { ...fake, onCreated };
}

async function chooseClass(label: string) {
  fireEvent.mouseDown(screen.getByRole("combobox", { name: "NodeClass" }));
  fireEvent.click(await screen.findByRole("option", { name: label }));
}

describe("AddNodeDialog", () => {
  it("proposes the parent's namespace and adds the node with the edited attributes", async () => {
    const { of, onCreated } = await openAddNode("ns=3;s=Plant");
    expect(textbox("Requested NodeId").value).toBe("ns=3;i=0");
    expect(textbox("BrowseName").value).toBe("3:NewNode");
    expect(of("PrepareAddNodeAttributes")).toEqual([{ operation: "PrepareAddNodeAttributes", nodeClass: 1, browseName: "3:NewNode" }]);
    fireEvent.change(textbox("WriteMask"), { target: { value: "4" } });
    await act(async () => fireEvent.click(button("Add Node")));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith("ns=3;i=7001"));
    const [added] = of("AddNode");
    expect(added).toMatchObject({ parentNodeId: "ns=3;s=Plant", browseName: "3:NewNode", nodeClass: 1, typeDefinition: "i=58" });
    expect((parseValueJson(added.nodeAttributesJson as string) as { Value: Record<string, unknown> }).Value.WriteMask).toBe(4);
  });

  it("keeps the user's edits when the browse name field is left, and prepares again only for a new name", async () => {
    const { of } = await openAddNode("i=85");
    fireEvent.change(textbox("WriteMask"), { target: { value: "9" } });
    fireEvent.blur(textbox("BrowseName"));
    expect(of("PrepareAddNodeAttributes")).toHaveLength(1);
    expect(textbox("WriteMask").value).toBe("9");

    fireEvent.change(textbox("BrowseName"), { target: { value: "1:Pump" } });
    fireEvent.blur(textbox("BrowseName"));
    await waitFor(() => expect(of("PrepareAddNodeAttributes")).toHaveLength(2));
    expect(of("PrepareAddNodeAttributes")[1]).toMatchObject({ nodeClass: 1, browseName: "1:Pump" });
    await waitFor(() => expect(screen.getAllByDisplayValue("Pump").length).toBeGreaterThan(0));
    expect(textbox("WriteMask").value).toBe("9");
  });

  it("adds on the first click after typing the BrowseName, with the attributes prepared for that name", async () => {
    const { of, onCreated } = await openAddNode("i=85");
    fireEvent.change(textbox("BrowseName"), { target: { value: "1:Pump" } });
    // Pressing the button moves the focus out of the field first, which prepares again.
    fireEvent.blur(textbox("BrowseName"));
    expect(button("Add Node").disabled).toBe(false);
    fireEvent.click(button("Add Node"));
    await waitFor(() => expect(onCreated).toHaveBeenCalledWith("ns=3;i=7001"));
    expect(of("AddNode")).toHaveLength(1);
    expect(of("AddNode")[0]).toMatchObject({ browseName: "1:Pump" });
    expect(JSON.stringify(of("AddNode")[0])).toContain("Pump");
    expect(of("PrepareAddNodeAttributes").at(-1)).toMatchObject({ browseName: "1:Pump" });
  });

  it("prepares the display name from the browse name without the spaces around it", async () => {
    const { of, onCreated } = await openAddNode("i=85");
    fireEvent.change(textbox("BrowseName"), { target: { value: " 1:Pump " } });
    fireEvent.blur(textbox("BrowseName"));
    await waitFor(() => expect(of("PrepareAddNodeAttributes")).toHaveLength(2));
    expect(of("PrepareAddNodeAttributes")[1]).toMatchObject({ browseName: "1:Pump" });
    await waitFor(() => expect(screen.getAllByDisplayValue("Pump").length).toBeGreaterThan(0));
    await act(async () => fireEvent.click(button("Add Node")));
    await waitFor(() => expect(onCreated).toHaveBeenCalled());
    const [added] = of("AddNode");
    expect(added).toMatchObject({ browseName: "1:Pump" });
    const attributes = parseValueJson(added.nodeAttributesJson as string) as { Value: { DisplayName: { Text: string } } };
    expect(attributes.Value.DisplayName.Text).toBe("Pump");
  });

  it("clears and disables the type definition for a method, and still sends it", async () => {
    const { of, onCreated } = await openAddNode("i=85");
    await chooseClass("Method");
    await waitFor(() => expect(of("PrepareAddNodeAttributes").at(-1)).toMatchObject({ nodeClass: 4 }));
    await screen.findByRole("checkbox", { name: "Executable" });
    expect(textbox("TypeDefinition").value).toBe("i=0");
    expect(textbox("TypeDefinition").disabled).toBe(true);
    await act(async () => fireEvent.click(button("Add Node")));
    await waitFor(() => expect(onCreated).toHaveBeenCalled());
    expect(of("AddNode")[0]).toMatchObject({ nodeClass: 4, typeDefinition: "i=0" });
  });

  it.each([
    ["NewNode", "BrowseName must use the qualified-name syntax <namespace>:<name>"],
    ["70000:Pump", "BrowseName must use the qualified-name syntax <namespace>:<name>"],
  ])("refuses the browse name %s without sending", async (browseName, message) => {
    const { of, onCreated } = await openAddNode("i=85");
    fireEvent.change(textbox("BrowseName"), { target: { value: browseName } });
    await act(async () => fireEvent.click(button("Add Node")));
    expect(await screen.findByText(message)).toBeTruthy();
    expect(of("AddNode")).toHaveLength(0);
    expect(onCreated).not.toHaveBeenCalled();
  });

  it("keeps the refusal on screen when the BrowseName field loses its focus to the click", async () => {
    const { of } = await openAddNode("i=85");
    fireEvent.change(textbox("BrowseName"), { target: { value: "NewNode" } });
    await act(async () => fireEvent.click(button("Add Node")));
    const message = "BrowseName must use the qualified-name syntax <namespace>:<name>";
    expect(await screen.findByText(message)).toBeTruthy();
    await act(async () => fireEvent.blur(textbox("BrowseName")));
    await waitFor(() => expect(of("PrepareAddNodeAttributes")).toHaveLength(2));
    await waitFor(() => expect(button("Add Node").disabled).toBe(false));
    expect(screen.getByText(message)).toBeTruthy();
  });

  it("stays open with the server's verdict on a refused item", async () => {
    const { onCreated } = await openAddNode("i=85", { statusCode: 0x80600000, statusCodeName: "BadBrowseNameDuplicated" });
    await act(async () => fireEvent.click(button("Add Node")));
    expect(await screen.findByText("AddNodes item failed: BadBrowseNameDuplicated (0x80600000)")).toBeTruthy();
    expect(onCreated).not.toHaveBeenCalled();
    expect(textbox("BrowseName").value).toBe("1:NewNode");
  });
});

describe("AddReferenceDialog and DeleteReferenceDialog", () => {
  it("adds a reference from the Objects folder to the Server object as proposed", async () => {
    const { bridge, of } = fakeBridge();
    const onCreated = vi.fn();
    render(<AddReferenceDialog open bridge={bridge} sourceNodeId="ns=0;i=85" onCreated={onCreated} onClose={() => undefined} />);
    expect(textbox("Target NodeId").value).toBe("i=2253");
    fireEvent.change(textbox("Target server URI"), { target: { value: " urn:other " } });
    await act(async () => fireEvent.click(button("Add Reference")));
    await waitFor(() => expect(onCreated).toHaveBeenCalled());
    expect(of("AddReference")[0]).toEqual({
      operation: "AddReference",
      sourceNodeId: "i=85",
      referenceTypeId: "i=35",
      isForward: true,
      targetServerUri: "urn:other",
      targetNodeId: "i=2253",
      targetNodeClass: 0,
    });
  });

  it("deletes a reference in its direction, and cannot without a reference type", async () => {
    const { bridge, of } = fakeBridge();
    const onDeleted = vi.fn();
    const { rerender } = render(
      <DeleteReferenceDialog open bridge={bridge} sourceNodeId="i=85" reference={{ nodeId: "ns=1;s=A" }} onDeleted={onDeleted} onClose={() => undefined} />,
    );
    expect(button("Delete").disabled).toBe(true);
    rerender(
      <DeleteReferenceDialog
        open
        bridge={bridge}
        sourceNodeId="i=85"
        reference={{ referenceTypeId: "ns=0;i=35", isForward: false, nodeId: "ns=1;s=A" }}
        onDeleted={onDeleted}
        onClose={() => undefined}
      />,
    );
    const dialog = screen.getByRole("dialog", { name: "Delete Reference" });
    expect((within(dialog).getByRole("textbox", { name: "ReferenceType" }) as HTMLInputElement).value).toBe("i=35");
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Delete bidirectional reference" }));
    await act(async () => fireEvent.click(button("Delete")));
    await waitFor(() => expect(onDeleted).toHaveBeenCalled());
    expect(of("DeleteReference")[0]).toEqual({
      operation: "DeleteReference",
      sourceNodeId: "i=85",
      referenceTypeId: "i=35",
      isForward: false,
      targetNodeId: "ns=1;s=A",
      deleteBidirectional: false,
    });
  });
});

// The loss of the connection closes these dialogs (the workbench drops them): an edit that was
// on its way then is told in a note of the window, as it may have been made after all.
describe("an edit cut off by the lost connection", () => {
  // Prepares at once; holds every edit until the test answers it.
  function heldBridge() {
    const held: ((answer: { handle: number; serviceResult: number; result?: unknown }) => void)[] = [];
    const bridge = {
      sendOperations: vi.fn(async (operations: Operation[]) => {
        const [operation] = operations;
        if (operation.operation === "PrepareAddNodeAttributes") {
          return [{ handle: 1, serviceResult: 0, result: attributesResult(operation.nodeClass as number, "NewNode") }];
        }
        if (!["AddNode", "AddReference", "DeleteNode", "DeleteReference"].includes(String(operation.operation))) {
          return [{ handle: 1, serviceResult: 0x800b0000, result: {} }];
        }
        return [await new Promise((resolve) => held.push(resolve))];
      }),
      subscribeNotifications: () => () => undefined,
    } as unknown as BridgeClient;
    return { bridge, held };
  }

  const dialogs = {
    "Add Node": (bridge: BridgeClient) => <AddNodeDialog open bridge={bridge} parentNodeId="ns=1;s=Plant" onCreated={vi.fn()} onClose={vi.fn()} />,
    "Add Reference": (bridge: BridgeClient) => <AddReferenceDialog open bridge={bridge} sourceNodeId="ns=1;s=Plant" onCreated={vi.fn()} onClose={vi.fn()} />,
    "Delete Node": (bridge: BridgeClient) => (
      <DeleteNodeDialog open bridge={bridge} node={{ nodeId: "ns=1;s=Pump", displayName: "Pump" }} onDeleted={vi.fn()} onClose={vi.fn()} />
    ),
    "Delete Reference": (bridge: BridgeClient) => (
      <DeleteReferenceDialog
        open
        bridge={bridge}
        sourceNodeId="ns=1;s=Plant"
        reference={{ referenceTypeId: "i=35", isForward: true, nodeId: "ns=1;s=Pump" }}
        onDeleted={vi.fn()}
        onClose={vi.fn()}
      />
    ),
  };

  async function sendAndClose(name: keyof typeof dialogs, serviceResult: number, closeFirst: boolean) {
    const { bridge, held } = heldBridge();
    const { unmount } = render(dialogs[name](bridge));
    if (name === "Add Node") await screen.findByRole("textbox", { name: "WriteMask" });
    const before = operationFeedbackEntries().at(-1)?.id ?? 0;
    fireEvent.click(button(name === "Add Node" || name === "Add Reference" ? name : "Delete"));
    await waitFor(() => expect(held).toHaveLength(1));
    if (closeFirst) unmount();
    await act(async () => held[0]({ handle: 1, serviceResult }));
    const notes = operationFeedbackEntries().filter((entry) => entry.id > before);
    return { notes, unmount };
  }

  it.each([
    ["Add Node", "1:NewNode under ns=1;s=Plant: AddNodes: BadSecureChannelClosed (0x80860000)", "the node may have been added"],
    ["Add Reference", "ns=1;s=Plant: AddReferences: BadSecureChannelClosed (0x80860000)", "the reference may have been added"],
    ["Delete Node", "ns=1;s=Pump: DeleteNodes: BadSecureChannelClosed (0x80860000)", "the node may have been deleted"],
    ["Delete Reference", "ns=1;s=Plant: DeleteReferences: BadSecureChannelClosed (0x80860000)", "the reference may have been deleted"],
  ] as const)("%s closed meanwhile is told in a note naming the edit and the node", async (name, opening, outcome) => {
    const { notes } = await sendAndClose(name, 0x80860000, true);
    expect(notes).toEqual([
      expect.objectContaining({ title: `${name} not confirmed`, tone: "error", message: `${opening}. The connection closed before the server answered; ${outcome}.` }),
    ]);
  });

  it("says in the open dialog too that the edit may have been made, and the note stays with the closed connection", async () => {
    const { notes } = await sendAndClose("Delete Node", 0x80ae0000, false);
    expect(screen.getByRole("alert").textContent).toBe(
      "DeleteNodes: BadConnectionClosed (0x80AE0000). The connection closed before the server answered; the node may have been deleted.",
    );
    expect(notes.map((note) => note.title)).toEqual(["Delete Node not confirmed"]);
  });

  it.each([
    ["not sent, as the program had no connection", 0x808a0000],
    ["refused by the server", 0x801f0000],
  ])("is silent for an edit %s: its outcome is known", async (_name, serviceResult) => {
    const { notes } = await sendAndClose("Add Reference", serviceResult, true);
    expect(notes).toEqual([]);
  });
});
