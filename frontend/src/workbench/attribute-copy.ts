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
    const values = await import("../values");
    let raw = loaded;
    if (raw === undefined) {
      if (!source) throw new Error("The attribute has not been read.");
      raw = await readNow(source);
    }
    const document = values.typedValueDocument(raw);
    if (source && values.copiesOnNativeSide(document)) {
      // A large value's JSON, made here, held the window for a quarter of a second and more;
      // a first part would have lost the rest. The native side reads it whole and copies it.
      const dataTypeId = document.runtimeDataTypeId || document.dataTypeId;
      await values.copyValueToClipboard(
        { nodeId: source.nodeId, attributeId: source.attributeId, dataTypeId, format: format ?? "raw", encoding: "json" },
        values.valueCopyMessage,
      );
      return;
    }
    if (document.preview) throw new Error("Only the first part of this value is here: open it in the value editor to copy all of it.");
    const text = values.exportValueJson(document, format ?? "raw");
    if (text === undefined) throw new Error("This value cannot be copied as JSON.");
    await navigator.clipboard.writeText(text);
  } catch (error) {
    reportOperationError("Copy", error);
  }
}
