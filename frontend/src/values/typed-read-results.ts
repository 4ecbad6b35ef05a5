// What a typed read's answer tells before the typed value model is in: whether it holds only a
// preview, and the sentence for a value above the native side's bound. The main window's first
// screen and the node selection read these, and the rest of the model (schemas, checks, texts)
// comes with the node's details pane, once the first screen is painted.
import type { JsonObject, ValuePreview } from "./typed-value";

export const isJsonObject = (value: unknown): value is JsonObject =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function previewOf(source: unknown): ValuePreview | undefined {
  if (!isJsonObject(source) || typeof source.summary !== "string") return undefined;
  const length = Number(source.length);
  const shown = Number(source.shown);
  return { summary: source.summary, length: Number.isFinite(length) ? length : 0, shown: Number.isFinite(shown) ? shown : 0 };
}

/** True when a typed read's result, as it came from the bridge, holds only a preview. */
export function isPreviewResult(result: unknown): boolean {
  return isJsonObject(result) && previewOf(result.preview) !== undefined;
}

const badEncodingLimitsExceeded = 0x80080000;
/** The most JSON a typed read hands the page for one value (the native side's bound). */
export const typedValueTextLimitMiB = 32;

/** The sentence for a typed read refused because the value is above that bound; none for other statuses. */
export function typedValueLimitMessage(status: number | undefined): string | undefined {
  if (status !== badEncodingLimitsExceeded) return undefined;
  return `The value is larger than the ${typedValueTextLimitMiB} MiB of JSON the value editor can open. Read a part of it with an index range (for example "0:9999") instead.`;
}
