// Copies an attribute's typed document to the clipboard as JSON, in the form the user picked.
import type { BridgeClient } from "../bridge/client";
import { reportOperationError } from "../shared/operation-feedback";

export type CopyFormat = "raw" | "variant" | "dataValue";

async function readNow(source: { bridge: BridgeClient; nodeId: string; attributeId: number }): Promise<unknown> {
  const [answer] = await source.bridge.sendOperations([
    { operation: "ReadTypedValue", nodeId: source.nodeId, attributeId: source.attributeId },
  ]);
  if (!answer || answer.serviceResult !== 0 || answer.result === undefined) throw new Error("The attribute could not be read.");
  return answer.result;
}

/** Writes the document (read now when none is loaded) to the clipboard; `format` defaults to raw. */
export async function copyAttributeJson(
  loaded: unknown,
  format: CopyFormat | undefined,
  source?: { bridge: BridgeClient; nodeId: string; attributeId: number },
): Promise<void> {
  try {
    const { typedValueDocument: toDocument, exportValueJson: exportJson } = await import("../values");
    let raw = loaded;
    if (raw === undefined) {
      if (!source) throw new Error("The attribute has not been read.");
      raw = await readNow(source);
    }
    const text = exportJson(toDocument(raw), format ?? "raw");
    if (text === undefined) throw new Error("This value cannot be copied as JSON.");
    await navigator.clipboard.writeText(text);
  } catch (error) {
    reportOperationError("Copy", error);
  }
}
