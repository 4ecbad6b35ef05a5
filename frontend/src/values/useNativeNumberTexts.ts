// The digits of the numbers a value editor holds without them (typed or changed by the user):
// the native side encodes the value and its texts are attached to the numbers they match, so
// the page never writes the digits itself from a double.
import { useContext, useEffect, useRef } from "react";
import {
  deepCopyWithNumberTexts,
  hasNumberText,
  numberText,
  parseValueJson,
  setNumberText,
  valueJsonTransport,
} from "../bridge/value-json-transport";
import { markSameValues, type JsonObject, type TypedValueDocument } from "./typed-value";
import { BridgeContext } from "../shared/bridge-context";
import { valueEncodingConverter } from "./valueEncodingConverter";

export function useNativeNumberTexts(document: TypedValueDocument, value: JsonObject, onTexts: (value: JsonObject) => void): void {
  const bridge = useContext(BridgeContext);
  const latest = useRef(onTexts);
  latest.current = onTexts;
  useEffect(() => {
    if (!bridge || !document.schemaComplete) return;
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout>;
    // The search runs after the change has shown, in slices of a few milliseconds: on an array
    // of 100,000 numbers it would otherwise hold one frame for a tenth of a second.
    const search = findNumberWithoutText(value, 0);
    const step = () => {
      const started = performance.now();
      let outcome = search.next();
      while (!outcome.done && performance.now() - started < numberSearchSliceMilliseconds) outcome = search.next();
      if (!outcome.done) timer = setTimeout(step, 0);
      else if (outcome.value) encode();
    };
    const encode = () => {
      valueEncodingConverter(bridge)
        .convert({
          direction: "encode",
          encoding: "json",
          format: document.standalone ? "raw" : "dataValue",
          value: valueJsonTransport(value),
          dataTypeId: document.runtimeDataTypeId || document.dataTypeId,
          ...(document.standalone ? { standalone: true } : {}),
        })
        .then((result) => {
          if (cancelled || typeof result.encodedValue !== "string") return;
          const encoded = parseValueJson(document.standalone ? `{"Value":${result.encodedValue}}` : result.encodedValue);
          const next = deepCopyWithNumberTexts(value);
          if (attachTexts(next, encoded, 0)) {
            markSameValues(next, value);
            latest.current(next);
          }
        })
        .catch(() => undefined);
    };
    timer = setTimeout(step, 100);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [bridge, document, value]);
}

const numberSearchSliceMilliseconds = 8;
const numberSearchStride = 2048;

/** Whether a number lacks its native text; pauses (yields) every few thousand members. */
function* findNumberWithoutText(value: unknown, depth: number): Generator<void, boolean> {
  if (depth > 64 || typeof value !== "object" || value === null) return false;
  // By index: the keys of a large array as strings cost more than the search itself.
  const array = Array.isArray(value) ? (value as unknown[]) : undefined;
  const keys = array ? undefined : Object.keys(value);
  const count = array ? array.length : (keys as string[]).length;
  for (let index = 0; index < count; index += 1) {
    if (index % numberSearchStride === numberSearchStride - 1) yield;
    const key = array ? index : (keys as string[])[index];
    const member: unknown = (value as Record<string | number, unknown>)[key];
    if (typeof member === "number") {
      if (!hasNumberText(value, key)) return true;
    } else if (typeof member === "object" && member !== null && (yield* findNumberWithoutText(member, depth + 1))) {
      return true;
    }
  }
  return false;
}

function attachTexts(target: unknown, source: unknown, depth: number): boolean {
  if (depth > 64 || !isContainer(target) || !isContainer(source)) return false;
  let attached = false;
  // An array by index: the keys of a large array as strings cost more than the walk itself.
  const keys: readonly (string | number)[] = Array.isArray(target) ? indexRange(target.length) : Object.keys(target);
  for (const key of keys) {
    const member = (target as Record<string | number, unknown>)[key];
    const other = (source as Record<string | number, unknown>)[key];
    if (typeof member === "number" && typeof other === "number" && numberText(target, key) === undefined) {
      const text = numberText(source, key);
      if (text !== undefined && Object.is(other, member)) {
        try {
          setNumberText(target, key, text);
          attached = true;
        } catch {
          // A text that does not match stays unused.
        }
      }
    } else if (attachTexts(member, other, depth + 1)) {
      attached = true;
    }
  }
  return attached;
}

const isContainer = (value: unknown): value is object => typeof value === "object" && value !== null;

function indexRange(length: number): number[] {
  const indexes = new Array<number>(length);
  for (let index = 0; index < length; index += 1) indexes[index] = index;
  return indexes;
}
