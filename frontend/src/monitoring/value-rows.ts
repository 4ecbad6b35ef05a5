// The texts of a received DataValue in the monitoring tables: the value read through its
// schema, and the rows (value, status, timestamps) its tooltip lists.
import { numberText } from "../bridge/value-json-transport";
import { formatStatusCode, statusCodeName, statusCodeOf, type StatusCodeValue } from "../shared/status-code";
import {
  builtInSchemas,
  compactValueText,
  dataValueDocument,
  dataValueRows,
  documentSummary,
  isPreviewDataValue,
  registryOf,
  schemaOfVariantType,
  semanticOfSchema,
  type SchemaRegistry,
} from "../values";

export const noValueText = "—";

const builtIns: SchemaRegistry = registryOf([...builtInSchemas]);

function record(dataValue: unknown): Record<string, unknown> | undefined {
  return typeof dataValue === "object" && dataValue !== null && !Array.isArray(dataValue) ? (dataValue as Record<string, unknown>) : undefined;
}

/** The value as one line, read through the schema of its type when one is known. */
export function dataValueText(dataValue: unknown, registry: SchemaRegistry = builtIns): string {
  const value = record(dataValue);
  if (!value || !("Value" in value)) return noValueText;
  // A large value: the native summary and the beginning of its first part, as a read shows it.
  if (isPreviewDataValue(value)) return documentSummary(dataValueDocument(value, registry));
  let content: unknown = value.Value;
  let uaType = value.UaType;
  let container: Record<string, unknown> = value;
  const inner = record(content);
  if (inner && "UaType" in inner) {
    uaType = inner.UaType;
    content = inner.Value;
    container = inner;
  }
  if (content === undefined || content === null) return content === null ? "Null" : noValueText;
  const schema = schemaOfVariantType(registry, uaType) ?? schemaOfVariantType(builtIns, uaType);
  try {
    return compactValueText({
      value: content,
      schema,
      semantic: semanticOfSchema(schema),
      registry,
      nativeText: typeof content === "number" ? (numberText(container, "Value") ?? String(content)) : undefined,
      dimensions: Array.isArray(value.Dimensions) ? (value.Dimensions as number[]) : undefined,
    });
  } catch {
    return String(content);
  }
}

export function dataValueStatus(dataValue: unknown): number {
  return statusCodeOf(record(dataValue)?.Status as StatusCodeValue | undefined);
}

/** True for an uncertain or bad status, which the shortcuts show instead of the value. */
export function isUncertainOrBad(status: number): boolean {
  return status >= 0x40000000;
}

export function dataValueStatusText(dataValue: unknown): string {
  return formatStatusCode(record(dataValue)?.Status as StatusCodeValue | undefined);
}

/** Every row of the value, the value itself read through its schema. */
export function typedDataValueRows(dataValue: unknown, registry?: SchemaRegistry): { label: string; value: string }[] {
  return dataValueRows(dataValue).map((row) => (row.label === "Value" ? { ...row, value: dataValueText(dataValue, registry) } : row));
}

export function tooltipText(rows: readonly { label: string; value: string }[]): string {
  return rows.map((row) => row.label + ": " + row.value).join("\n");
}

/** Why the values shown are not live: the server is silent, or the connection was lost. */
export interface StaleMark {
  reason: "silent" | "lost";
  /** When the server last answered, ISO 8601, or null when unknown. */
  lastAnswerAt: string | null;
}

/** An ISO 8601 time as the tables write it: "2026-12-27 07:12:03 UTC". */
export function shortTimestamp(iso: string): string {
  const match = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})(?:\.\d+)?Z$/.exec(iso);
  return match ? match[1] + " " + match[2] + " UTC" : iso;
}

/** What a stale value shows beside itself: its status and the time of the value (UTC). */
export function staleValueText(dataValue: unknown): string {
  const value = record(dataValue);
  const time = [value?.SourceTimestamp, value?.ServerTimestamp].find((entry) => typeof entry === "string" && entry !== "");
  const status = statusCodeName(value?.Status as StatusCodeValue | undefined);
  const clock = typeof time === "string" ? /T(\d{2}:\d{2}:\d{2})/.exec(time)?.[1] : undefined;
  return clock ? status + " · " + clock : status;
}

/** The tooltip line of the stale mark. */
export function staleMarkTitle(mark: StaleMark): string {
  const since = mark.lastAnswerAt ? " since " + shortTimestamp(mark.lastAnswerAt) : "";
  return mark.reason === "silent" ? "Stale: the server has not answered" + since : "Not live: the connection was lost";
}
