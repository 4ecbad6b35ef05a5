// A method's signature as the call dialog keeps it, the editable document of each input
// argument, and the typed call. No React here.
import { isBridgeTimeout, type BridgeClient } from "../bridge/client";
import { deepCopyWithNumberTexts, removeNumberText, valueJsonTransport } from "../bridge/value-json-transport";
import { cutOffSentence, formatStatusCodeNumber, isCutOffStatus } from "../shared/status-code";
import {
  allowedDataTypes,
  defaultValueFor,
  isJsonObject,
  normalizeConstraint,
  normalizeSchemaList,
  registryOf,
  serializeForWrite,
  typedValueDocument,
  validateTypedValue,
  type JsonObject,
  type TypedValueDocument,
  type ValueConstraint,
  type ValueSchema,
} from "../values";

export interface MethodArgument {
  key: string;
  name: string;
  description: string;
  optional: boolean;
  constraint: ValueConstraint;
}

export interface MethodSignature {
  inputArguments: MethodArgument[];
  outputArguments: MethodArgument[];
  schemas: ValueSchema[];
  schemaComplete: boolean;
}

export interface ArgumentSlot {
  slot: MethodArgument;
  document: TypedValueDocument;
  omitted: boolean;
  error?: string;
}

export interface MethodCallOutcome {
  statusCode: number;
  statusCodeName?: string;
  outputs: TypedValueDocument[];
}

const unexpectedError = 0x80010000;

function statusText(code: number | undefined): string {
  return formatStatusCodeNumber(code ?? unexpectedError);
}

function argumentsOf(raw: unknown, prefix: string): MethodArgument[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(isJsonObject).map((entry, index) => {
    const name = typeof entry.name === "string" && entry.name !== "" ? entry.name : `Argument ${index + 1}`;
    return {
      key: typeof entry.key === "string" ? entry.key : `${prefix}${index}`,
      name,
      description: typeof entry.description === "string" ? entry.description : "",
      optional: entry.optional === true,
      constraint: normalizeConstraint(entry.constraint, ""),
    };
  });
}

/** The signature as the native side answered it, with schemas and constraints normalised. */
export function methodSignature(result: unknown): MethodSignature {
  const source = isJsonObject(result) ? result : {};
  return {
    inputArguments: argumentsOf(source.inputArguments, "input-"),
    outputArguments: argumentsOf(source.outputArguments, "output-"),
    schemas: normalizeSchemaList(source.schemas),
    schemaComplete: source.schemaComplete === true,
  };
}

export async function loadMethodSignature(bridge: BridgeClient, methodId: string): Promise<MethodSignature> {
  const [answer] = await bridge.sendOperations([{ operation: "ReadMethodSignature", methodId }]);
  if (!answer || answer.serviceResult !== 0 || answer.result === undefined) {
    throw new Error("Method signature read failed: " + statusText(answer?.serviceResult));
  }
  return methodSignature(answer.result);
}

/** The schema an argument's value starts in: a Boolean for BaseDataType, else the declared type. */
function startSchema(argument: MethodArgument, schemas: readonly ValueSchema[]): ValueSchema | undefined {
  const declared = registryOf(schemas).get(argument.constraint.dataTypeId);
  const allowed = allowedDataTypes(schemas, argument.constraint);
  if (declared?.kind === "variant") {
    return allowed.find((schema) => schema.variantType === 1) ?? allowed.find((schema) => schema.kind !== "variant");
  }
  return declared ?? allowed[0];
}

export function argumentDocument(argument: MethodArgument, signature: MethodSignature): TypedValueDocument {
  const schema = startSchema(argument, signature.schemas);
  if (!schema) throw new Error("No datatype schema for " + argument.name);
  const { value: initial, dimensions } = defaultValueFor(schema, registryOf(signature.schemas), argument.constraint);
  const value: JsonObject = { UaType: schema.variantType, Value: initial };
  if (dimensions && dimensions.length > 0) value.Dimensions = dimensions;
  const document = typedValueDocument({
    valueJson: valueJsonTransport(value),
    valueKind: "variant",
    dataTypeId: argument.constraint.dataTypeId,
    runtimeDataTypeId: schema.id,
    schemas: signature.schemas,
    schemaComplete: signature.schemaComplete,
    writable: signature.schemaComplete,
    constraint: argument.constraint,
  });
  document.value = value;
  return document;
}

export function createArgumentSlots(signature: MethodSignature): ArgumentSlot[] {
  return signature.inputArguments.map((argument) => ({ slot: argument, document: argumentDocument(argument, signature), omitted: false }));
}

/** The slot with a preset value; an array gets its dimensions, else its length. */
export function applyArgumentValue(slot: ArgumentSlot, value: unknown, dimensions?: readonly number[], schema?: ValueSchema): ArgumentSlot {
  const next = deepCopyWithNumberTexts(slot.document.value);
  removeNumberText(next, "Value");
  next.Value = deepCopyWithNumberTexts(value);
  const document: TypedValueDocument = { ...slot.document, value: next };
  if (schema) {
    next.UaType = schema.variantType;
    document.runtimeDataTypeId = schema.id;
  }
  if (Array.isArray(value)) next.Dimensions = dimensions && dimensions.length > 0 ? [...dimensions] : [value.length];
  else delete next.Dimensions;
  document.valueJson = valueJsonTransport(next);
  const applied: ArgumentSlot = { ...slot, document };
  delete applied.error;
  return applied;
}

/** Left-out arguments always form the tail of the optional ones. */
export function setOptionalArgumentIncluded(slots: readonly ArgumentSlot[], index: number, include: boolean): ArgumentSlot[] {
  if (!slots[index]?.slot.optional) return [...slots];
  return slots.map((entry, position) => {
    if (!entry.slot.optional) return entry;
    if (include && position <= index && entry.omitted) return { ...entry, omitted: false };
    if (!include && position >= index && !entry.omitted) return { ...entry, omitted: true };
    return entry;
  });
}

/** Why a slot cannot be sent as it is, or undefined. */
export function slotProblem(entry: ArgumentSlot): string | undefined {
  if (entry.omitted) return entry.slot.optional ? undefined : "This argument is required";
  const validation = validateTypedValue(entry.document);
  return validation.valid ? undefined : validation.errors.join(" · ");
}

/** Ends the message of a call whose connection closed before its answer: it may have run. */
export const cutOffCallSentence = cutOffSentence("the method may have run");

/** Ends the message of a call the server did not answer in time: it was sent, so it may have run. */
export const unansweredCallSentence = "The server did not answer in time; the method may have run.";

// BadTimeout and BadRequestTimeout: the request went out and its answer did not come.
const unansweredStatuses: readonly number[] = [0x800a0000, 0x80850000];

/** Whether a call's failure says the lost connection cut it off (its outcome is unknown). */
export function isCutOffCall(message: string): boolean {
  return message.endsWith(cutOffCallSentence);
}

/** Calls the method; the server's verdict on each input lands on the given slots' errors. */
export async function callMethod(
  bridge: BridgeClient,
  objectId: string,
  methodId: string,
  signature: MethodSignature,
  slots: ArgumentSlot[],
): Promise<MethodCallOutcome> {
  for (const entry of slots) {
    const problem = slotProblem(entry);
    if (problem) throw new Error(problem);
  }
  const inputArguments = slots.filter((entry) => !entry.omitted).map((entry) => serializeForWrite(entry.document));
  let answers: Awaited<ReturnType<BridgeClient["sendOperations"]>>;
  try {
    answers = await bridge.sendOperations([{ operation: "CallTyped", objectId, methodId, inputArguments }]);
  } catch (error) {
    // The call was posted and its answer never came: it may have run as one the server did not answer.
    if (isBridgeTimeout(error)) throw new Error((error as Error).message + ". " + unansweredCallSentence);
    throw error;
  }
  const [answer] = answers;
  if (!answer || answer.serviceResult !== 0 || answer.result === undefined) {
    const status = answer === undefined ? undefined : (answer.serviceResult & 0xffff0000) >>> 0;
    const unknown = status === undefined ? "" : isCutOffStatus(status) ? cutOffCallSentence : unansweredStatuses.includes(status) ? unansweredCallSentence : "";
    throw new Error("Method call failed: " + statusText(answer?.serviceResult) + (unknown ? ". " + unknown : ""));
  }
  const result = isJsonObject(answer.result) ? answer.result : {};
  const inputResults = Array.isArray(result.inputArgumentResults) ? result.inputArgumentResults : [];
  // The rows show this call's verdict: an argument the server accepted loses an earlier error.
  slots.forEach((entry, position) => {
    const code = inputResults[position];
    if (typeof code === "number" && code !== 0) entry.error = statusText(code >>> 0);
    else delete entry.error;
  });
  const answeredSchemas = normalizeSchemaList(result.schemas);
  const schemas = answeredSchemas.length > 0 ? answeredSchemas : signature.schemas;
  const outputs = (Array.isArray(result.outputArguments) ? result.outputArguments : []).map((raw, position) => {
    const output = isJsonObject(raw) ? raw : {};
    const runtimeDataTypeId = typeof output.runtimeDataTypeId === "string" ? output.runtimeDataTypeId : "";
    const declared = signature.outputArguments[position]?.constraint;
    const source: JsonObject = {
      valueJson: typeof output.valueJson === "string" ? output.valueJson : "{}",
      runtimeDataTypeId,
      valueKind: "variant",
      dataTypeId: declared?.dataTypeId || runtimeDataTypeId,
      schemas,
      schemaComplete: result.schemaComplete === true,
      writable: false,
    };
    if (declared) source.constraint = declared;
    return typedValueDocument(source);
  });
  const outcome: MethodCallOutcome = { statusCode: typeof result.statusCode === "number" ? result.statusCode >>> 0 : 0, outputs };
  if (typeof result.statusCodeName === "string" && result.statusCodeName !== "") outcome.statusCodeName = result.statusCodeName;
  return outcome;
}
