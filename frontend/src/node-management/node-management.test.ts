import { describe, expect, it, vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { valueJsonTransport } from "../bridge/value-json-transport";
import { typedValueDocument } from "../values";
import { attributesResult } from "./node-management-fixture";
import {
  browseNameSyntaxMessage,
  checkAddNodeForm,
  checkAddReferenceForm,
  initialAddNodeForm,
  initialAddReferenceForm,
  keepEditedAttributes,
  submitAddNode,
  submitDeleteNode,
  submitDeleteReference,
  type AddNodeForm,
} from "./node-management";

function bridgeAnswering(answer: unknown) {
  const sendOperations = vi.fn(async (operations: unknown[]) => operations.map(() => answer));
  return { bridge: { sendOperations } as unknown as BridgeClient, sendOperations };
}

const objectAttributes = () => typedValueDocument(attributesResult(1, "NewNode"));

describe("the proposed new node", () => {
  it.each([
    ["ns=3;s=Plant", "ns=3;i=0", "3:NewNode"],
    ["i=85", "ns=1;i=0", "1:NewNode"],
    ["ns=0;i=85", "ns=1;i=0", "1:NewNode"],
    ["svr=1;ns=7;i=5", "ns=7;i=0", "7:NewNode"],
    ["nsu=urn:x:ns=4;s=A", "ns=1;i=0", "1:NewNode"],
    ["ns=70000;i=1", "ns=1;i=0", "1:NewNode"],
  ])("under %s is %s named %s", (parent, requested, browseName) => {
    expect(initialAddNodeForm(parent)).toEqual({
      parentNodeId: parent,
      referenceTypeId: "i=35",
      requestedNewNodeId: requested,
      browseName,
      nodeClass: 1,
      typeDefinition: "i=58",
    });
  });

  it.each([
    ["i=85", "i=2253"],
    ["ns=0;i=85", "i=2253"],
    ["ns=2;s=Pump", "i=85"],
  ])("a reference from %s points at %s", (source, target) => {
    expect(initialAddReferenceForm(source)).toMatchObject({ targetNodeId: target, isForward: true, targetNodeClass: 0, targetServerUri: "" });
  });
});

describe("form checks", () => {
  const valid = (): AddNodeForm => initialAddNodeForm("i=85");

  it.each<[string, Partial<AddNodeForm>, string]>([
    ["an empty parent", { parentNodeId: "  " }, "Parent NodeId is required"],
    ["an empty reference type", { referenceTypeId: "" }, "ReferenceType NodeId is required"],
    ["an empty requested id", { requestedNewNodeId: "" }, "Requested NodeId is required"],
    ["an empty browse name", { browseName: " " }, "BrowseName is required"],
    ["a browse name without namespace", { browseName: "NewNode" }, browseNameSyntaxMessage],
    ["a namespace above 65535", { browseName: "70000:Pump" }, browseNameSyntaxMessage],
    ["a name missing after the colon", { browseName: "1:" }, browseNameSyntaxMessage],
    ["a namespace that is not a number", { browseName: "x:Pump" }, browseNameSyntaxMessage],
    ["an empty type definition", { typeDefinition: "" }, "TypeDefinition is required"],
    ["no concrete class", { nodeClass: 3 }, "Select a concrete NodeClass"],
  ])("refuse %s", (_name, patch, message) => {
    expect(() => checkAddNodeForm({ ...valid(), ...patch }, objectAttributes())).toThrow(message);
  });

  it("accepts a qualified name with a colon in the name, and refuses incomplete attributes", () => {
    expect(() => checkAddNodeForm({ ...valid(), browseName: " 0:a:b " }, objectAttributes())).not.toThrow();
    expect(() => checkAddNodeForm(valid(), { ...objectAttributes(), schemaComplete: false })).toThrow("The Node attributes schema is incomplete");
    expect(() => checkAddNodeForm(valid(), undefined)).toThrow("The Node attributes schema is incomplete");
  });

  it.each([
    [{ sourceNodeId: "" }, "Source NodeId is required"],
    [{ targetNodeId: " " }, "Target NodeId is required"],
    [{ targetNodeClass: 5 }, "Select the target NodeClass"],
  ])("refuses the reference %j", (patch, message) => {
    expect(() => checkAddReferenceForm({ ...initialAddReferenceForm("i=85"), ...patch })).toThrow(message);
  });
});

describe("requests", () => {
  it("adds a node with normalised ids, the trimmed browse name and the attributes' number texts", async () => {
    const { bridge, sendOperations } = bridgeAnswering({
      handle: 1,
      serviceResult: 0,
      result: { statusCode: 0, statusCodeName: "Good", addedNodeId: "ns=0;i=5001" },
    });
    const attributes = objectAttributes();
    const result = await submitAddNode(bridge, { ...initialAddNodeForm("ns=0;i=85"), browseName: " 1:Pump ", nodeClass: 4, typeDefinition: "i=0" }, attributes);
    expect(result.addedNodeId).toBe("i=5001");
    const [request] = sendOperations.mock.calls[0][0] as Record<string, unknown>[];
    expect(request).toEqual({
      operation: "AddNode",
      parentNodeId: "i=85",
      referenceTypeId: "i=35",
      requestedNewNodeId: "ns=1;i=0",
      browseName: "1:Pump",
      nodeClass: 4,
      nodeAttributesJson: valueJsonTransport(attributes.value),
      typeDefinition: "i=0",
    });
    expect(request.nodeAttributesJson).toContain('"SpecifiedAttributes":64');
  });

  it.each([
    [
      "an item the server refused",
      { handle: 1, serviceResult: 0, result: { statusCode: 0x80600000, statusCodeName: "BadBrowseNameDuplicated", addedNodeId: "ns=0;i=0" } },
      "AddNodes item failed: BadBrowseNameDuplicated (0x80600000)",
    ],
    ["a Bad operation", { handle: 1, serviceResult: 0x808a0000, result: {} }, "AddNodes failed: BadNotConnected (0x808A0000)"],
    ["no answer", undefined, "AddNodes failed: BadUnexpectedError (0x80010000)"],
  ])("reports %s", async (_name, answer, message) => {
    const { bridge } = bridgeAnswering(answer);
    await expect(submitAddNode(bridge, initialAddNodeForm("i=85"), objectAttributes())).rejects.toThrow(message);
  });

  // The status is followed by what it means for the edit: the standard's description of the
  // code, or words of our own where that would mislead (BadNotConnected speaks of a variable's
  // source). A name that is not the code's own gets no sentence.
  it.each([
    [
      "a server that allows no edits",
      { handle: 1, serviceResult: 0x800b0000, result: {} },
      "AddNodes failed: BadServiceUnsupported (0x800B0000). This server does not let clients change its address space.",
    ],
    [
      "a lost connection",
      { handle: 1, serviceResult: 0x808a0000, result: {} },
      "AddNodes failed: BadNotConnected (0x808A0000). The connection to the server is down; try again once it is back.",
    ],
    [
      "a node id in use",
      { handle: 1, serviceResult: 0, result: { statusCode: 0x805e0000, statusCodeName: "BadNodeIdExists", addedNodeId: "ns=0;i=0" } },
      "AddNodes item failed: BadNodeIdExists (0x805E0000). The requested node id is already used by another node.",
    ],
    [
      "a user without the right",
      { handle: 1, serviceResult: 0, result: { statusCode: 0x801f0000, statusCodeName: "BadUserAccessDenied" } },
      "AddNodes item failed: BadUserAccessDenied (0x801F0000). The signed-in user may not change this server's address space.",
    ],
    [
      "a name that is not the code's",
      { handle: 1, serviceResult: 0, result: { statusCode: 0x80600000, statusCodeName: "BadBrowseNameDuplicated" } },
      "AddNodes item failed: BadBrowseNameDuplicated (0x80600000)",
    ],
    ["a code without a description", { handle: 1, serviceResult: 0, result: { statusCode: 0x80ff0000 } }, "AddNodes item failed: Unknown (0x80FF0000)"],
  ])("explains %s in a sentence", async (_name, answer, message) => {
    const { bridge } = bridgeAnswering(answer);
    await expect(submitAddNode(bridge, initialAddNodeForm("i=85"), objectAttributes())).rejects.toThrow(new Error(message));
  });

  it("deletes a node and a reference with their flags, and names the service of a refused item", async () => {
    const { bridge, sendOperations } = bridgeAnswering({ handle: 1, serviceResult: 0, result: { statusCode: 0, statusCodeName: "Good" } });
    await submitDeleteNode(bridge, { nodeId: " ns=0;i=5001 ", deleteTargetReferences: false });
    await submitDeleteReference(bridge, { sourceNodeId: "i=85", referenceTypeId: "ns=0;i=35", isForward: false, targetNodeId: "ns=1;s=A", deleteBidirectional: true });
    expect(sendOperations.mock.calls.map((call) => call[0][0])).toEqual([
      { operation: "DeleteNode", nodeId: "i=5001", deleteTargetReferences: false },
      { operation: "DeleteReference", sourceNodeId: "i=85", referenceTypeId: "i=35", isForward: false, targetNodeId: "ns=1;s=A", deleteBidirectional: true },
    ]);
    const refused = bridgeAnswering({ handle: 1, serviceResult: 0, result: { statusCode: 0x80340000 } });
    await expect(submitDeleteNode(refused.bridge, { nodeId: "i=1", deleteTargetReferences: true })).rejects.toThrow(
      "DeleteNodes item failed: BadNodeIdUnknown (0x80340000)",
    );
  });
});

describe("keepEditedAttributes", () => {
  const edit = (document: ReturnType<typeof objectAttributes>, member: string, value: unknown) => {
    const body = { ...(document.value.Value as Record<string, unknown>), [member]: value };
    return { ...document, value: { ...document.value, Value: body } };
  };
  const member = (document: ReturnType<typeof objectAttributes>, name: string) => (document.value.Value as Record<string, unknown>)[name];

  it("carries over the members the user changed that the new structure still has", () => {
    const before = objectAttributes();
    const edited = edit(edit(before, "WriteMask", 5), "EventNotifier", 1);
    const fresh = typedValueDocument(attributesResult(2, "Pump"));
    const kept = keepEditedAttributes(fresh, before, edited);
    expect(member(kept, "WriteMask")).toBe(5);
    // A member the user did not touch follows the new browse name; one the new class lacks is gone.
    expect(member(kept, "DisplayName")).toEqual({ Locale: "", Text: "Pump" });
    expect(member(kept, "EventNotifier")).toBeUndefined();
    expect(kept.valueJson).toContain('"WriteMask":5');
  });

  it("keeps an edited display name over the new browse name", () => {
    const before = objectAttributes();
    const edited = edit(before, "DisplayName", { Locale: "en", Text: "Main pump" });
    const kept = keepEditedAttributes(typedValueDocument(attributesResult(1, "Pump")), before, edited);
    expect(member(kept, "DisplayName")).toEqual({ Locale: "en", Text: "Main pump" });
  });

  it("returns the fresh structure when nothing was edited", () => {
    const before = objectAttributes();
    const fresh = typedValueDocument(attributesResult(2, "Pump"));
    expect(keepEditedAttributes(fresh, before, before)).toBe(fresh);
    expect(keepEditedAttributes(fresh, undefined, undefined)).toBe(fresh);
  });
});
