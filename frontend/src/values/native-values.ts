// The editors' calls to the native value service: normalising typed JSON and learning the exact
// digits the native side writes for a number.
import type { BridgeClient } from "../bridge/client";
import { numberText, parseValueJson } from "../bridge/value-json-transport";
import { normalizeNodeId } from "../shared/node-id";
import { statusText } from "./typed-value-requests";
import { type ValueSchema } from "./value-schema";
import { utf8Length, valueEncodingConverter } from "./valueEncodingConverter";

export const maximumNormalizeBytes = 4194304;

export interface NormalizeRequest {
  valueJson: string;
  dataTypeId: string;
  format: "scalar" | "raw";
  currentValueJson?: string;
}

export async function normalizeValueJson(
  bridge: BridgeClient,
  request: NormalizeRequest,
): Promise<{ value: unknown; runtimeDataTypeId: string }> {
  if (utf8Length(request.valueJson) > maximumNormalizeBytes) throw new Error("JSON exceeds the 4 MB value limit");
  const operation: Record<string, unknown> = { operation: "NormalizeValueJson", ...request };
  if (request.currentValueJson === undefined) delete operation.currentValueJson;
  const [answer] = await bridge.sendOperations([operation as { operation: string }]);
  if (!answer || answer.serviceResult !== 0) throw new Error(`JSON decoding failed: ${statusText(answer?.serviceResult)}`);
  const result = answer.result as { valueJson?: unknown; runtimeDataTypeId?: unknown } | undefined;
  if (typeof result?.valueJson !== "string" || typeof result.runtimeDataTypeId !== "string") {
    throw new Error("The native JSON decoder returned an invalid response");
  }
  return { value: parseValueJson(result.valueJson), runtimeDataTypeId: normalizeNodeId(result.runtimeDataTypeId) };
}

/** The number as the native side writes it for the type, with its exact digits. */
export async function nativeScalarText(
  bridge: BridgeClient,
  value: number,
  schema: ValueSchema,
): Promise<{ value: number; text: string }> {
  const encoded = await valueEncodingConverter(bridge).convert({
    direction: "encode",
    encoding: "json",
    format: "raw",
    value: JSON.stringify({ UaType: schema.variantType, Value: value }),
    dataTypeId: schema.id,
    standalone: true,
  });
  if (typeof encoded.encodedValue !== "string") throw new Error("No native scalar text returned");
  const wrapped = parseValueJson(`{"Value":${encoded.encodedValue}}`) as Record<string, unknown>;
  const text = numberText(wrapped, "Value");
  if (typeof wrapped.Value !== "number" || text === undefined) throw new Error("No native scalar text returned");
  return { value: wrapped.Value, text };
}
