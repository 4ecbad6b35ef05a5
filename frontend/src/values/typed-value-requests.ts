// Reading and writing a typed value through the bridge client: the native side answers with the
// value's JSON and the schemas of its types, and takes the value back as checked JSON.
import type { BridgeClient } from "../bridge/client";
import { formatStatusCodeNumber } from "../shared/status-code";
import { typedValueLimitMessage } from "./typed-read-results";
import { serializeForWrite, typedValueDocument, validateTypedValue, type TypedValueDocument } from "./typed-value";

export const typedValueTimeoutMilliseconds = 15000;
export const valueAttributeId = 13;

export function statusText(code: number | undefined): string {
  return formatStatusCodeNumber(code ?? 0x80010000);
}

export { typedValueLimitMessage, typedValueTextLimitMiB } from "./typed-read-results";

export async function readTypedValue(
  bridge: BridgeClient,
  nodeId: string,
  attributeId = valueAttributeId,
  timeoutMilliseconds = typedValueTimeoutMilliseconds,
): Promise<TypedValueDocument> {
  const [answer] = await bridge.sendOperations([{ operation: "ReadTypedValue", nodeId, attributeId }], timeoutMilliseconds);
  if (!answer || answer.serviceResult !== 0 || answer.result === undefined) {
    throw new Error(typedValueLimitMessage(answer?.serviceResult) ?? `Typed value read failed: ${statusText(answer?.serviceResult)}`);
  }
  return typedValueDocument(answer.result);
}

export async function writeTypedValue(
  bridge: BridgeClient,
  nodeId: string,
  document: TypedValueDocument,
  attributeId = valueAttributeId,
  timeoutMilliseconds = typedValueTimeoutMilliseconds,
): Promise<void> {
  if (!document.writable || !document.schemaComplete) throw new Error("This value is read-only because its schema is incomplete");
  const validation = validateTypedValue(document);
  if (!validation.valid) throw new Error(validation.errors.join(" · "));
  const [answer] = await bridge.sendOperations(
    [{ operation: "WriteTypedValue", nodeId, attributeId, dataTypeId: document.dataTypeId, valueJson: serializeForWrite(document) }],
    timeoutMilliseconds,
  );
  if (!answer || answer.serviceResult !== 0) throw new Error(`Typed value write failed: ${statusText(answer?.serviceResult)}`);
}
