// How event fields read in the history: typed values through the value display, anything else
// as bounded JSON so one huge field cannot stall the grid.
import { numberText } from "../bridge/value-json-transport";
import { schemaOfVariantType, valueSummary, type SchemaRegistry } from "../values";
import type { EventRecord } from "./events";

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const maximumArrayElements = 32;
const maximumLevels = 4;
const maximumTextLength = 2000;

function boundedJson(value: unknown, level: number): unknown {
  if (Array.isArray(value)) {
    if (level >= maximumLevels) return "…";
    const shown = value.slice(0, maximumArrayElements).map((element) => boundedJson(element, level + 1));
    return value.length > maximumArrayElements ? [...shown, `… ${value.length - maximumArrayElements} more`] : shown;
  }
  if (isRecord(value)) {
    if (level >= maximumLevels) return "{…}";
    return Object.fromEntries(Object.entries(value).map(([key, member]) => [key, boundedJson(member, level + 1)]));
  }
  return value;
}

function cut(text: string): string {
  return text.length > maximumTextLength ? text.slice(0, maximumTextLength) + "…" : text;
}

/** Whether a field holds a structure worth a "Details" view. */
export function isStructuredEventValue(value: unknown): boolean {
  const inner = isRecord(value) && typeof value.UaType === "number" ? value.Value : value;
  return typeof inner === "object" && inner !== null && !(isRecord(value) && (value.UaType === 21 || value.UaType === 20));
}

export function formatEventValue(value: unknown, schemas?: SchemaRegistry): string {
  if (value === null || value === undefined) return "null";
  if (isRecord(value) && typeof value.UaType === "number") {
    // Texts and names read as their text, as in every other table of the program.
    const inner = value.Value;
    if (value.UaType === 21 && isRecord(inner)) return cut(typeof inner.Text === "string" ? inner.Text : "");
    if (value.UaType === 20 && isRecord(inner) && typeof inner.Name === "string") return cut(inner.Name);
    const schema = schemaOfVariantType(schemas, value.UaType);
    if (schema) {
      // A Float or Double reads with the digits it came with; one that came without them (a
      // copy of the event) as the double gives it, rather than as nothing.
      const nativeText = typeof inner === "number" ? (numberText(value, "Value") ?? String(inner)) : undefined;
      const limits = { arrayLimit: maximumArrayElements, depthLimit: maximumLevels, stringLimit: maximumTextLength, plainNumbers: true };
      try {
        return cut(valueSummary({ value: inner, schema, registry: schemas, nativeText }, limits));
      } catch {
        // An unusual value falls back to its JSON below.
      }
    }
  }
  if (typeof value === "string") return cut(value);
  return cut(JSON.stringify(boundedJson(value, 0)) ?? "");
}

/** The formatted field whose name is `name` or "/" + `name`; "—" when the event has none. */
export function eventFieldValue(record: Pick<EventRecord, "names" | "fields">, name: string, schemas?: SchemaRegistry): string {
  const index = record.names.findIndex((entry) => entry === name || entry === "/" + name);
  if (index < 0 || index >= record.fields.length) return "—";
  return formatEventValue(record.fields[index], schemas);
}
