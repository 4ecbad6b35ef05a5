// The texts of a received DataValue in the monitoring tables: the value read through its
// schema, and the rows (value, status, timestamps) its tooltip lists.
import { numberText } from "../bridge/value-json-transport";
import { formatStatusCode, statusCodeOf, type StatusCodeValue } from "../shared/status-code";
import { builtInSchemas, compactValueText, dataValueRows, registryOf, schemaOfVariantType, semanticOfSchema, type SchemaRegistry } from "../values";

export const noValueText = "—";

const builtIns: SchemaRegistry = registryOf([...builtInSchemas]);

function record(dataValue: unknown): Record<string, unknown> | undefined {
  return typeof dataValue === "object" && dataValue !== null && !Array.isArray(dataValue) ? (dataValue as Record<string, unknown>) : undefined;
}

/** The value as one line, read through the schema of its type when one is known. */
export function dataValueText(dataValue: unknown, registry: SchemaRegistry = builtIns): string {
  const value = record(dataValue);
  if (!value || !("Value" in value)) return noValueText;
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
