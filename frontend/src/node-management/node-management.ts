// The forms of the address-space edits and the operations behind them: their initial values,
// the checks made before anything is sent, and the requests with their failure texts. No React
// here; the dialogs build on it.
import type { BridgeClient } from "../bridge/client";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { numberText, setNumberText, valueJsonTransport, deepCopyWithNumberTexts } from "../bridge/value-json-transport";
import { normalizeNodeId } from "../shared/node-id";
import { cutOffSentences, explainStatusCode, isCutOffStatus } from "../shared/status-code";
import { isJsonObject, typedValueDocument, type JsonObject, type TypedValueDocument } from "../values";

export interface NodeClassChoice {
  label: string;
  value: number;
}

export const nodeClassChoices: readonly NodeClassChoice[] = [
  { label: "Object", value: 1 },
  { label: "Variable", value: 2 },
  { label: "Method", value: 4 },
  { label: "ObjectType", value: 8 },
  { label: "VariableType", value: 16 },
  { label: "ReferenceType", value: 32 },
  { label: "DataType", value: 64 },
  { label: "View", value: 128 },
];

export const targetNodeClassChoices: readonly NodeClassChoice[] = [{ label: "Unspecified", value: 0 }, ...nodeClassChoices];

export const organizesReferenceTypeId = "i=35";
export const objectsFolderId = "i=85";
export const serverObjectId = "i=2253";

export function defaultTypeDefinition(nodeClass: number): string {
  if (nodeClass === 1) return "i=58";
  if (nodeClass === 2) return "i=63";
  return "i=0";
}

export interface AddNodeForm {
  parentNodeId: string;
  referenceTypeId: string;
  requestedNewNodeId: string;
  browseName: string;
  nodeClass: number;
  typeDefinition: string;
}

export interface AddReferenceForm {
  sourceNodeId: string;
  referenceTypeId: string;
  isForward: boolean;
  targetServerUri: string;
  targetNodeId: string;
  targetNodeClass: number;
}

export interface DeleteNodeForm {
  nodeId: string;
  deleteTargetReferences: boolean;
}

export interface DeleteReferenceForm {
  sourceNodeId: string;
  referenceTypeId: string;
  isForward: boolean;
  targetNodeId: string;
  deleteBidirectional: boolean;
}

/** The namespace a new node under this parent is proposed in: the parent's, and 1 for 0. */
export function proposedNamespace(parentNodeId: string): number {
  const match = /(?:^|;)ns=([^;]*)(?:;|$)/.exec(parentNodeId);
  const index = match && /^[0-9]{1,5}$/.test(match[1]) ? Number(match[1]) : 0;
  return index >= 1 && index <= 65535 ? index : 1;
}

export function initialAddNodeForm(parentNodeId: string): AddNodeForm {
  const namespace = proposedNamespace(parentNodeId);
  return {
    parentNodeId,
    referenceTypeId: organizesReferenceTypeId,
    requestedNewNodeId: `ns=${namespace};i=0`,
    browseName: `${namespace}:NewNode`,
    nodeClass: 1,
    typeDefinition: defaultTypeDefinition(1),
  };
}

export function initialAddReferenceForm(sourceNodeId: string): AddReferenceForm {
  return {
    sourceNodeId,
    referenceTypeId: organizesReferenceTypeId,
    isForward: true,
    targetServerUri: "",
    targetNodeId: normalizeNodeId(sourceNodeId.trim()) === objectsFolderId ? serverObjectId : objectsFolderId,
    targetNodeClass: 0,
  };
}

// ---- Checks before sending --------------------------------------------------------------------

export const browseNameSyntaxMessage = "BrowseName must use the qualified-name syntax <namespace>:<name>";

function required(text: string, label: string): void {
  if (text.trim() === "") throw new Error(`${label} is required`);
}

/** The namespace index before the first colon must be 0-65535, and a name must follow it. */
export function isQualifiedBrowseName(text: string): boolean {
  const colon = text.indexOf(":");
  if (colon < 0) return false;
  const index = text.slice(0, colon);
  return /^[0-9]+$/.test(index) && Number(index) <= 65535 && text.slice(colon + 1) !== "";
}

const isConcreteNodeClass = (value: number) => nodeClassChoices.some((choice) => choice.value === value);

export function checkAddNodeForm(form: AddNodeForm, attributes: TypedValueDocument | undefined): void {
  required(form.parentNodeId, "Parent NodeId");
  required(form.referenceTypeId, "ReferenceType NodeId");
  required(form.requestedNewNodeId, "Requested NodeId");
  required(form.browseName, "BrowseName");
  if (!isQualifiedBrowseName(form.browseName.trim())) throw new Error(browseNameSyntaxMessage);
  required(form.typeDefinition, "TypeDefinition");
  if (!isConcreteNodeClass(form.nodeClass)) throw new Error("Select a concrete NodeClass");
  if (!attributes?.schemaComplete) throw new Error("The Node attributes schema is incomplete");
}

export function checkAddReferenceForm(form: AddReferenceForm): void {
  required(form.sourceNodeId, "Source NodeId");
  required(form.referenceTypeId, "ReferenceType NodeId");
  required(form.targetNodeId, "Target NodeId");
  if (!targetNodeClassChoices.some((choice) => choice.value === form.targetNodeClass)) throw new Error("Select the target NodeClass");
}

export function checkDeleteNodeForm(form: DeleteNodeForm): void {
  required(form.nodeId, "NodeId");
}

export function checkDeleteReferenceForm(form: DeleteReferenceForm): void {
  required(form.sourceNodeId, "Source NodeId");
  required(form.referenceTypeId, "ReferenceType NodeId");
  required(form.targetNodeId, "Target NodeId");
}

// ---- Requests -------------------------------------------------------------------------------

const nodeIdText = (text: string) => normalizeNodeId(text.trim());

interface ItemResult {
  statusCode: number;
  statusCodeName?: string;
  addedNodeId?: string;
}

// Said after the status where the standard's own description of the code would mislead a
// user editing the address space, or say too little.
const editSentences: ReadonlyMap<number, string> = new Map([
  [0x808a0000, "The connection to the server is down; try again once it is back."],
  [0x800b0000, "This server does not let clients change its address space."],
  [0x801f0000, "The signed-in user may not change this server's address space."],
]);

// What an edit cut off by the lost connection may have done on the server all the same.
const cutOffOutcomes: Readonly<Record<string, string>> = {
  AddNodes: "the node may have been added",
  AddReferences: "the reference may have been added",
  DeleteNodes: "the node may have been deleted",
  DeleteReferences: "the reference may have been deleted",
};

/** "<what>: <status>." followed by a sentence on what the status means, when one is known. */
function failureText(what: string, code: number, name?: string, sentences = editSentences): string {
  return `${what}: ${explainStatusCode(code, name, sentences)}`;
}

async function sendOne(bridge: BridgeClient, operation: BridgeOperation, failure: string, service?: string): Promise<JsonObject> {
  const [answer]: (OperationResult | undefined)[] = await bridge.sendOperations([operation]);
  if (!answer || answer.serviceResult !== 0 || answer.result === undefined) {
    const code = answer?.serviceResult ?? 0x80010000;
    // An edit on its way when the connection went is neither done nor refused.
    if (service !== undefined && isCutOffStatus(code)) {
      const sentences = new Map([...editSentences, ...cutOffSentences(cutOffOutcomes[service])]);
      throw new Error(failureText(service, code, undefined, sentences));
    }
    throw new Error(failureText(failure, code));
  }
  return isJsonObject(answer.result) ? answer.result : {};
}

/** Sends one node-management item; the service's verdict on the item decides, not only the call's. */
async function sendItem(bridge: BridgeClient, service: keyof typeof cutOffOutcomes, operation: BridgeOperation): Promise<ItemResult> {
  const result = await sendOne(bridge, operation, `${service} failed`, service);
  const statusCode = typeof result.statusCode === "number" ? result.statusCode >>> 0 : 0;
  const statusCodeName = typeof result.statusCodeName === "string" && result.statusCodeName !== "" ? result.statusCodeName : undefined;
  if (statusCode !== 0) throw new Error(failureText(`${service} item failed`, statusCode, statusCodeName));
  const item: ItemResult = { statusCode };
  if (statusCodeName !== undefined) item.statusCodeName = statusCodeName;
  if (typeof result.addedNodeId === "string") item.addedNodeId = normalizeNodeId(result.addedNodeId);
  return item;
}

export async function prepareNodeAttributes(bridge: BridgeClient, nodeClass: number, browseName: string): Promise<TypedValueDocument> {
  // Trimmed as AddNode sends it: " 1:Pump" does not parse as a qualified name, and the display
  // name would be the whole text, namespace and spaces included.
  const request = { operation: "PrepareAddNodeAttributes", nodeClass, browseName: browseName.trim() };
  const result = await sendOne(bridge, request, "Prepare Node attributes failed");
  return typedValueDocument(result);
}

export async function submitAddNode(
  bridge: BridgeClient,
  form: AddNodeForm,
  attributes: TypedValueDocument | undefined,
): Promise<{ statusCode: number; statusCodeName?: string; addedNodeId: string }> {
  checkAddNodeForm(form, attributes);
  const item = await sendItem(bridge, "AddNodes", {
    operation: "AddNode",
    parentNodeId: nodeIdText(form.parentNodeId),
    referenceTypeId: nodeIdText(form.referenceTypeId),
    requestedNewNodeId: nodeIdText(form.requestedNewNodeId),
    browseName: form.browseName.trim(),
    nodeClass: form.nodeClass,
    nodeAttributesJson: valueJsonTransport(attributes!.value),
    typeDefinition: nodeIdText(form.typeDefinition),
  });
  return { ...item, addedNodeId: item.addedNodeId ?? "" };
}

export async function submitAddReference(bridge: BridgeClient, form: AddReferenceForm): Promise<void> {
  checkAddReferenceForm(form);
  await sendItem(bridge, "AddReferences", {
    operation: "AddReference",
    sourceNodeId: nodeIdText(form.sourceNodeId),
    referenceTypeId: nodeIdText(form.referenceTypeId),
    isForward: form.isForward,
    targetServerUri: form.targetServerUri.trim(),
    targetNodeId: nodeIdText(form.targetNodeId),
    targetNodeClass: form.targetNodeClass,
  });
}

export async function submitDeleteNode(bridge: BridgeClient, form: DeleteNodeForm): Promise<void> {
  checkDeleteNodeForm(form);
  await sendItem(bridge, "DeleteNodes", {
    operation: "DeleteNode",
    nodeId: nodeIdText(form.nodeId),
    deleteTargetReferences: form.deleteTargetReferences,
  });
}

export async function submitDeleteReference(bridge: BridgeClient, form: DeleteReferenceForm): Promise<void> {
  checkDeleteReferenceForm(form);
  await sendItem(bridge, "DeleteReferences", {
    operation: "DeleteReference",
    sourceNodeId: nodeIdText(form.sourceNodeId),
    referenceTypeId: nodeIdText(form.referenceTypeId),
    isForward: form.isForward,
    targetNodeId: nodeIdText(form.targetNodeId),
    deleteBidirectional: form.deleteBidirectional,
  });
}

// ---- Preparing again ------------------------------------------------------------------------

const envelopeKeys = new Set(["UaTypeId", "UaBody"]);

function bodyOf(document: TypedValueDocument): JsonObject | undefined {
  const payload = document.value.Value;
  if (!isJsonObject(payload)) return undefined;
  return isJsonObject(payload.UaBody) ? payload.UaBody : payload;
}

function fieldTypes(document: TypedValueDocument): Map<string, string> {
  const schema = document.schemasById.get(document.runtimeDataTypeId) ?? document.schemasById.get(document.dataTypeId);
  return new Map((schema?.fields ?? []).map((field) => [field.name, normalizeNodeId(field.dataTypeId)]));
}

/**
 * The freshly prepared attributes with the user's edits of the previous ones carried over: a
 * member the user changed survives when the new structure has a member of that name and type.
 */
export function keepEditedAttributes(
  fresh: TypedValueDocument,
  previouslyPrepared: TypedValueDocument | undefined,
  edited: TypedValueDocument | undefined,
): TypedValueDocument {
  if (!previouslyPrepared || !edited) return fresh;
  const before = bodyOf(previouslyPrepared);
  const after = bodyOf(edited);
  if (!before || !after) return fresh;
  const oldTypes = fieldTypes(previouslyPrepared);
  const newTypes = fieldTypes(fresh);
  const value = deepCopyWithNumberTexts(fresh.value);
  const target = bodyOf({ ...fresh, value });
  if (!target) return fresh;
  let changed = false;
  for (const key of Object.keys(target)) {
    if (envelopeKeys.has(key) || !(key in after)) continue;
    if (oldTypes.get(key) === undefined || oldTypes.get(key) !== newTypes.get(key)) continue;
    const editedText = valueJsonTransport(after[key] ?? null);
    if (key in before && valueJsonTransport(before[key] ?? null) === editedText) continue;
    target[key] = deepCopyWithNumberTexts(after[key]);
    const text = typeof after[key] === "number" ? numberText(after, key) : undefined;
    if (text !== undefined) setNumberText(target, key, text);
    changed = true;
  }
  return changed ? { ...fresh, value, valueJson: valueJsonTransport(value) } : fresh;
}
