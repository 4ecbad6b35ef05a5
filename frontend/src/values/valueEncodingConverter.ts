// Copy and paste of values as JSON, XML or OPC UA binary. The native side does every encoding
// and decoding; this module decides what to send, checks what comes back and puts it into the
// document it belongs to. A failed step throws and leaves the caller's document as it was.
import type { BridgeClient } from "../bridge/client";
import { parseValueJson, parseValueJsonInSlices, valueJsonTransport } from "../bridge/value-json-transport";
import { yieldToEventLoop } from "../shared/event-loop";
import { utf8JsonLength } from "../shared/window-envelope";
import { normalizeNodeId } from "../shared/node-id";
import {
  completeBuiltInSchemas,
  lookupSchema,
  registryOf,
  schemaOfVariantType,
  type SchemaRegistry,
  type ValueSchema,
} from "./value-schema";
import {
  effectiveSchema,
  exportValueJson,
  isJsonObject,
  validateTypedValue,
  type ExportFormat,
  type JsonObject,
  type TypedValueDocument,
} from "./typed-value";
import { statusText, typedValueTextLimitMiB } from "./typed-value-requests";
import { stepwiseValueJsonCharacters } from "./useTypedValueDocument";
import { checkBase64InSteps } from "./value-text";

export type ClipboardEncoding = "json" | "xml" | "binary" | "base64";

export const clipboardEncodings: readonly { value: ClipboardEncoding; label: string }[] = [
  { value: "json", label: "JSON" },
  { value: "xml", label: "XML" },
  { value: "binary", label: "Binary (native)" },
  { value: "base64", label: "Binary (Base64)" },
];

export const clipboardFormats: readonly { value: ExportFormat; label: string }[] = [
  { value: "raw", label: "Raw value" },
  { value: "variant", label: "Variant" },
  { value: "dataValue", label: "DataValue" },
];

export const maximumClipboardBytes = 6291456;
const clipboardLimitMessage = "Value exceeds the clipboard size limit";
/**
 * The Base64 of the most binary data the program reads from the clipboard (24 MiB): a binary
 * paste is limited by the bridge's 32 MiB message for a conversion, not by the clipboard's text.
 * A text the native side holds for a paste is read up to as much and never crosses the bridge.
 */
export const maximumBinaryPasteCharacters = 33554432;
export const xmlMatrixMessage = "XML matrix dimensions must be positive Int32 values. Use Binary for an empty or oversized matrix.";

const badEncodingLimitsExceeded = 0x80080000;
const badNotFound = 0x803e0000;
const badRequestTooLarge = 0x80b80000;
const byteStringType = 15;
/** A paste of clipboard content the native side no longer holds (later pastes read newer content). */
export const heldClipboardGoneMessage = "The clipboard's content read for this paste is no longer kept. Close this dialog and paste again.";
/** The most text a JSON or XML paste decodes; Base64 reads as much as the editor holds. */
export const maximumDecodedTextBytes = 8388608;
/** A held JSON or XML text over what such a paste decodes. */
export const pasteTextLimitMessage =
  "The clipboard's text is larger than the 8 MiB a JSON or XML paste reads. Copy the value as Binary (Base64) to paste it whole.";
/** A paste whose value would be larger than the editor holds, the bound of a node's value too. */
export const pasteLimitMessage = `The pasted value is larger than the ${typedValueTextLimitMiB} MiB of JSON the value editor can open. Copy a part of it with an index range (for example "0:9999") and paste that instead.`;

export interface ConvertRequest {
  direction: "encode" | "decode";
  encoding: "json" | "xml" | "binary";
  format: ExportFormat;
  value: string;
  dataTypeId: string;
  currentValueJson?: string;
  standalone?: boolean;
  /** A decode of clipboard content the native side holds; `value` is then empty. */
  clipboardToken?: string;
  /**
   * The size, for the limit, of the held content as the conversion reads it; without it (Base64
   * text, whose size counts only once its white space is out) the native side bounds it.
   */
  heldCharacters?: number;
}

export interface ValueEncodingConverter {
  convert(request: ConvertRequest): Promise<Record<string, unknown>>;
}

export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export function valueEncodingConverter(bridge: BridgeClient): ValueEncodingConverter {
  return {
    async convert(request) {
      const binaryPaste = request.direction === "decode" && request.encoding === "binary";
      const { heldCharacters, ...sent } = request;
      const limit = binaryPaste || request.clipboardToken !== undefined ? maximumBinaryPasteCharacters : maximumClipboardBytes;
      if ((heldCharacters ?? utf8Length(request.value)) > limit) {
        throw new Error(clipboardLimitMessage);
      }
      // Held text has at least as many UTF-8 bytes as UTF-16 units: more units are too many bytes.
      if (request.clipboardToken !== undefined && !binaryPaste && (heldCharacters ?? 0) > maximumDecodedTextBytes) {
        throw new Error(pasteTextLimitMessage);
      }
      const operation: Record<string, unknown> = { operation: "ConvertValueEncoding", ...sent };
      if (operation.standalone !== true) delete operation.standalone;
      if (operation.currentValueJson === undefined) delete operation.currentValueJson;
      if (operation.clipboardToken === undefined) delete operation.clipboardToken;
      const [answer] = await bridge.sendOperations([operation as { operation: string }]);
      if (request.clipboardToken !== undefined && answer?.serviceResult === badNotFound) throw new Error(heldClipboardGoneMessage);
      if (request.clipboardToken !== undefined && answer?.serviceResult === badRequestTooLarge) throw new Error(clipboardLimitMessage);
      if (request.direction === "encode" && request.encoding === "xml" && answer?.serviceResult === 0x803d0000) {
        throw new Error("XML cannot preserve this value exactly. Use JSON or Binary.");
      }
      if (request.direction === "decode" && answer?.serviceResult === badEncodingLimitsExceeded) throw new Error(pasteLimitMessage);
      if (!answer || answer.serviceResult !== 0 || !isJsonObject(answer.result)) {
        const word = request.direction === "encode" ? "encoding" : "decoding";
        throw new Error(`Value ${word} failed: ${statusText(answer?.serviceResult)}`);
      }
      return answer.result;
    },
  };
}

function documentTypeId(document: TypedValueDocument): string {
  return document.runtimeDataTypeId || document.dataTypeId;
}

/**
 * The envelope the XML rule looks at: the inner one for a standalone Variant or DataValue, the
 * document's own otherwise; a raw copy of a node's value carries no dimensions of its own.
 */
function examinedEnvelope(document: TypedValueDocument, format: ExportFormat): JsonObject | undefined {
  const kind = effectiveSchema(document)?.kind;
  const inner = document.value.Value;
  if (document.standalone) {
    if (kind === "variant" || kind === "dataValue") return isJsonObject(inner) ? inner : undefined;
    return document.value;
  }
  return format === "raw" ? undefined : document.value;
}

export function xmlMatrixProblem(document: TypedValueDocument, format: ExportFormat): string | undefined {
  const envelope = examinedEnvelope(document, format);
  const dimensions = envelope?.Dimensions;
  if (!Array.isArray(dimensions) || dimensions.length <= 1) return undefined;
  const bad = dimensions.some((size) => typeof size !== "number" || !(size > 0) || size > 2147483647);
  return bad ? xmlMatrixMessage : undefined;
}

function nativeEncoding(encoding: ClipboardEncoding): "json" | "xml" | "binary" {
  return encoding === "base64" ? "binary" : encoding;
}

export async function encodeValueText(
  bridge: BridgeClient | ValueEncodingConverter,
  document: TypedValueDocument,
  format: ExportFormat,
  encoding: ClipboardEncoding,
): Promise<string> {
  if (encoding === "xml") {
    const problem = xmlMatrixProblem(document, format);
    if (problem) throw new Error(problem);
  }
  const converter = "convert" in bridge ? bridge : valueEncodingConverter(bridge);
  const result = await converter.convert({
    direction: "encode",
    encoding: nativeEncoding(encoding),
    format,
    value: valueJsonTransport(document.value),
    dataTypeId: documentTypeId(document),
    ...(document.standalone ? { standalone: true } : {}),
  });
  if (typeof result.encodedValue !== "string") throw new Error("The native value encoder returned an invalid response");
  return result.encodedValue;
}

function withBuiltIns(registry: SchemaRegistry): Map<string, ValueSchema> {
  const merged = registryOf(completeBuiltInSchemas());
  for (const [id, schema] of registry) merged.set(id, schema);
  return merged;
}

function throwIfInvalid(document: TypedValueDocument): TypedValueDocument {
  const checked = { ...document, schemasById: withBuiltIns(document.schemasById) };
  const validation = validateTypedValue(checked);
  if (!validation.valid) throw new Error(validation.errors.join(" · "));
  return document;
}

/**
 * Pasted content the native side holds (a paste's read of more than its field shows): its token
 * and its size as the conversion reads it (bytes of text, or the Base64 length of binary data),
 * none for Base64 text, which the native side measures without its white space.
 */
export interface HeldPaste {
  token: string;
  characters?: number;
}

// The values decoded from held content, by their envelope object: an unchanged one is copied by
// its token, so that its JSON need not go back to the native side.
const heldValueTokens = new WeakMap<object, string>();

/** The native side's token of a value a paste of held content decoded to, while it is unchanged. */
export function heldValueToken(value: JsonObject): string | undefined {
  return heldValueTokens.get(value);
}

/** Decodes pasted text, or held content, into a copy of the document; throws the reason when it cannot. */
export async function decodeValueText(
  bridge: BridgeClient | ValueEncodingConverter,
  document: TypedValueDocument,
  text: string | HeldPaste,
  format: ExportFormat,
  encoding: ClipboardEncoding,
): Promise<TypedValueDocument> {
  const nativeKind = nativeEncoding(encoding);
  const held = typeof text === "string" ? undefined : text;
  const value = held ? "" : nativeKind === "binary" ? (text as string).replace(/\s+/g, "") : (text as string);
  const converter = "convert" in bridge ? bridge : valueEncodingConverter(bridge);
  const result = await converter.convert({
    direction: "decode",
    encoding: nativeKind,
    format,
    value,
    dataTypeId: documentTypeId(document),
    currentValueJson: pasteReferenceJson(document),
    ...(document.standalone ? { standalone: true } : {}),
    ...(held ? { clipboardToken: held.token, heldCharacters: held.characters ?? 0 } : {}),
  });
  if (typeof result.valueJson !== "string" || typeof result.runtimeDataTypeId !== "string") {
    throw new Error("The native value decoder returned an invalid response");
  }
  let decoded: unknown;
  // A pasted value of megabytes is read and its Base64 checked a slice at a time, as an
  // editor opening one does, so that no task holds the window for all of it.
  const stepwise = result.valueJson.length > stepwiseValueJsonCharacters;
  try {
    decoded = stepwise ? await parseValueJsonInSlices(result.valueJson, yieldToEventLoop) : parseValueJson(result.valueJson);
  } catch {
    throw new Error("The native decoder returned no value envelope");
  }
  if (!isJsonObject(decoded)) throw new Error("The native decoder returned no value envelope");
  if (stepwise && decoded.UaType === byteStringType && typeof decoded.Value === "string") await checkBase64InSteps(decoded.Value, yieldToEventLoop);
  if (typeof result.heldValueToken === "string") heldValueTokens.set(decoded, result.heldValueToken);
  const runtime = normalizeNodeId(result.runtimeDataTypeId);
  const next: TypedValueDocument = { ...document, value: decoded, valueJson: result.valueJson, runtimeDataTypeId: runtime };
  if (document.standalone) {
    next.dataTypeId = runtime;
    next.readRuntimeDataTypeId = runtime;
    next.constraint = { ...document.constraint, dataTypeId: runtime };
    const semantic = lookupSchema(document.schemasById, runtime)?.integerSemantic;
    if (semantic) next.integerSemantic = semantic;
    else delete next.integerSemantic;
  }
  return throwIfInvalid(next);
}

// ---- The clipboard's view of a document ---------------------------------------------------

/** The document the editors use for a Variant or DataValue held as a value. */
export function nestedEnvelopeDocument(
  envelope: JsonObject,
  kind: "variant" | "dataValue",
  registry: SchemaRegistry,
): TypedValueDocument {
  const schemasById = withBuiltIns(registry);
  const payload = envelope.Value;
  const byTypeId = isJsonObject(payload) && typeof payload.UaTypeId === "string" ? lookupSchema(schemasById, payload.UaTypeId) : undefined;
  const schema = byTypeId ?? schemaOfVariantType(schemasById, envelope.UaType) ?? (schemasById.get("i=1") as ValueSchema);
  return {
    value: envelope,
    originalValueJson: valueJsonTransport(envelope),
    valueKind: kind,
    dataTypeId: "i=24",
    runtimeDataTypeId: schema.id,
    readRuntimeDataTypeId: schema.id,
    schemas: [...schemasById.values()],
    schemasById,
    schemaComplete: schema.complete,
    writable: true,
    constraint: { dataTypeId: "i=24", valueRank: -2, arrayDimensions: [] },
  };
}

export interface ClipboardView {
  document: TypedValueDocument;
  formats: ExportFormat[];
  /** The clipboard works on the inner Variant or DataValue of a standalone document. */
  inner: boolean;
}

export function clipboardView(document: TypedValueDocument): ClipboardView {
  const kind = effectiveSchema(document)?.kind;
  const inner = document.value.Value;
  if (document.standalone && (kind === "variant" || kind === "dataValue") && isJsonObject(inner)) {
    const nested = nestedEnvelopeDocument(inner, kind, document.schemasById);
    return { document: nested, formats: kind === "dataValue" ? ["raw", "variant", "dataValue"] : ["raw", "variant"], inner: true };
  }
  if (!document.standalone && document.valueKind === "dataValue") return { document, formats: ["raw", "variant", "dataValue"], inner: false };
  if (!document.standalone && normalizeNodeId(document.dataTypeId) === "i=24") return { document, formats: ["raw", "variant"], inner: false };
  return { document, formats: ["raw"], inner: false };
}

/** Puts a decoded document back where the clipboard took its view from. */
export function restorePastedDocument(original: TypedValueDocument, view: ClipboardView, pasted: TypedValueDocument): TypedValueDocument {
  let restored: TypedValueDocument;
  if (view.inner) {
    const value = { ...original.value, Value: pasted.value };
    const schemasById = new Map(original.schemasById);
    for (const [id, schema] of pasted.schemasById) if (!schemasById.has(id)) schemasById.set(id, schema);
    restored = { ...original, value, schemasById, schemas: [...schemasById.values()] };
  } else if (original.standalone) {
    if (normalizeNodeId(pasted.runtimeDataTypeId) !== normalizeNodeId(original.runtimeDataTypeId)) {
      throw new Error("The pasted value must match the selected datatype");
    }
    restored = { ...pasted, dataTypeId: original.dataTypeId, constraint: original.constraint, readRuntimeDataTypeId: original.readRuntimeDataTypeId };
  } else {
    restored = { ...pasted, dataTypeId: original.dataTypeId, constraint: original.constraint, readRuntimeDataTypeId: original.readRuntimeDataTypeId };
  }
  return throwIfInvalid(restored);
}

/** Why a copy choice is unavailable, or undefined when it can be used. */
export function copyChoiceProblem(document: TypedValueDocument, format: ExportFormat, encoding: ClipboardEncoding): string | undefined {
  const kind = effectiveSchema(document)?.kind;
  const value = document.value.Value;
  if (document.standalone) {
    if (format !== "raw" && kind === "diagnosticInfo") return "DiagnosticInfo can only be copied as a raw value";
    if (format === "dataValue" && kind === "dataValue" && Array.isArray(value)) return "An array of DataValues has no DataValue form";
    if (format === "dataValue" && kind === "variant" && isJsonObject(value) && value.UaType === 23) {
      return "A DataValue cannot directly contain another DataValue";
    }
  }
  if (encoding !== "json" && !document.schemaComplete) return "Only JSON can copy a value whose schema is incomplete";
  if (format !== "dataValue" && !Object.prototype.hasOwnProperty.call(document.value, "Value")) return "There is no value to copy";
  if (encoding === "xml") return xmlMatrixProblem(document, format);
  return undefined;
}

// ---- A Copy of a whole large value ------------------------------------------------------------

/** The native side's bounds for a value that crosses to the page only as a summary and first part. */
export const largeValueTextCharacters = 65536;
export const largeValueElements = 10000;
/** The most bytes the native side puts on the clipboard for one Copy. */
export const valueCopyLimitMiB = 64;

function variantOf(document: TypedValueDocument): JsonObject | undefined {
  if (Object.prototype.hasOwnProperty.call(document.value, "UaType")) return document.value;
  return isJsonObject(document.value.Value) ? document.value.Value : undefined;
}

/**
 * True when a Copy of this node value is made on the native side from the value read anew: the
 * document holds only its first part (a preview), or so much that its text would pass the page's
 * clipboard and message limits. Smaller values are copied from the document as they stand.
 */
export function copiesOnNativeSide(document: TypedValueDocument): boolean {
  if (document.standalone) return false;
  if (document.preview) return true;
  return holdsLargeValue(document);
}

/**
 * A standalone value the page cannot copy through its own route (its JSON over what a conversion
 * takes, or a text or an array over the bounds of a large value, whose encoded text could be over
 * what the page may put on the clipboard): its JSON, for the native side to encode and copy.
 */
export function standaloneNativeCopyJson(document: TypedValueDocument): string | undefined {
  if (!document.standalone) return undefined;
  const large = holdsLargeValue(document);
  const json = valueJsonTransport(document.value);
  return large || utf8JsonLength(json) > maximumClipboardBytes ? json : undefined;
}

/** A standalone value whose Copy the native side would not take in one message. */
export const standaloneCopyLimitMessage = `The value is larger than the ${typedValueTextLimitMiB} MiB the value editor can copy at once. Copy it as Binary, or copy a part of it from the value editor of its node with an index range (for example "0:9999").`;

/** True when the document's value is a text or an array over the bounds of a large value. */
function holdsLargeValue(document: TypedValueDocument): boolean {
  const payload = variantOf(document)?.Value;
  if (typeof payload === "string") return payload.length > largeValueTextCharacters;
  return Array.isArray(payload) && payload.length > largeValueElements;
}

/**
 * The current value as a paste into it is decoded against: the native side takes only its shape
 * from it (scalar or array, and a matrix's dimensions). A large scalar goes as an empty one of
 * its type and a large one-dimensional array as its first element, so that the paste's message
 * carries the pasted value and not the current one as well; anything else goes whole. A value
 * of no node (standalone) is taken the same way.
 */
export function pasteReferenceJson(document: TypedValueDocument): string {
  const large = document.standalone ? holdsLargeValue(document) : copiesOnNativeSide(document);
  const variant = large ? variantOf(document) : undefined;
  const payload = variant?.Value;
  const dimensions = variant?.Dimensions;
  let shape: JsonObject | undefined;
  if (variant && typeof payload === "string") {
    shape = { ...variant, Value: "" };
  } else if (variant && Array.isArray(payload) && payload.length > 0 && !(Array.isArray(dimensions) && dimensions.length > 1)) {
    shape = { ...variant, Value: payload.slice(0, 1) };
    delete shape.Dimensions;
  }
  if (!shape) return valueJsonTransport(document.value);
  return valueJsonTransport(Object.prototype.hasOwnProperty.call(document.value, "UaType") ? shape : { ...document.value, Value: shape });
}

const copyStatusMessages = new Map<number, string>([
  [0x80080000, `The copy would take more than the ${valueCopyLimitMiB} MiB the clipboard accepts from one value. Copy a part of it with an index range (for example "0:9999") instead.`],
  [0x80b90000, "The value is larger than the server sends in one message. Read a part of it with an index range (for example \"0:9999\") instead."],
  [0x80740000, "Raw binary bytes carry no type: this value is not of the variable's data type. Copy it as a Variant instead."],
  [0x803d0000, "XML cannot preserve this value exactly. Use JSON or Binary."],
  [0x808a0000, "The value is read anew for its Copy: connect to the server first."],
]);

/** The sentence for a native Copy of a whole value that failed with `status`. */
export function valueCopyMessage(status: number): string {
  return copyStatusMessages.get(status >>> 0) ?? `Copying the value failed: ${statusText(status)}`;
}

export { exportValueJson };
