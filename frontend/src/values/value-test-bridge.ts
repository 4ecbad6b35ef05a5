// A stand-in for the native value service in component tests: JSON encoding hands the value
// back as the native side would write it, decoding reads it under a chosen type.
import { vi } from "vitest";
import type { BridgeClient } from "../bridge/client";
import { parseValueJson, valueJsonTransport } from "../bridge/value-json-transport";
import type { ValueSchema } from "./value-schema";

export interface FakeValueBridge {
  bridge: BridgeClient;
  sendOperations: ReturnType<typeof vi.fn>;
  /** The runtime type that decoding reports; by default the request's own. */
  decodeAs: { runtimeDataTypeId?: string; uaType?: number };
  serverSchemas: ValueSchema[];
}

export function fakeValueBridge(): FakeValueBridge {
  const state: FakeValueBridge = { decodeAs: {}, serverSchemas: [] } as unknown as FakeValueBridge;
  const answer = (operation: Record<string, unknown>) => {
    switch (operation.operation) {
      case "ResolveDataType": {
        const wanted = operation.dataTypeId;
        const schemas = wanted === undefined ? state.serverSchemas : state.serverSchemas.filter((schema) => schema.id === wanted);
        return { handle: 1, serviceResult: 0, result: { schemas } };
      }
      case "ConvertValueEncoding": {
        if (operation.direction === "encode") {
          const envelope = parseValueJson(operation.value as string) as Record<string, unknown>;
          const encoded = operation.format === "raw" ? valueJsonTransport(envelope.Value) : (operation.value as string);
          return { handle: 1, serviceResult: 0, result: { encodedValue: encoded } };
        }
        const runtime = state.decodeAs.runtimeDataTypeId ?? (operation.dataTypeId as string);
        const uaType = state.decodeAs.uaType ?? Number(/i=([0-9]+)$/.exec(runtime)?.[1] ?? 22);
        const valueJson = operation.format === "raw" ? `{"UaType":${uaType},"Value":${operation.value as string}}` : (operation.value as string);
        return { handle: 1, serviceResult: 0, result: { valueJson, runtimeDataTypeId: runtime } };
      }
      default:
        return { handle: 1, serviceResult: 0x800b0000, result: {} };
    }
  };
  state.sendOperations = vi.fn(async (operations: Record<string, unknown>[]) => operations.map(answer));
  state.bridge = {
    sendOperations: state.sendOperations,
    subscribeNotifications: () => () => undefined,
  } as unknown as BridgeClient;
  return state;
}

/**
 * The desktop program's clipboard channel, as the native window answers it: each request is
 * kept and answered with its id and what `answer` gives. Clear `xqPlatform` and `xqWindow` of
 * the page after the test.
 */
export function fakeDesktopClipboard(answer: (request: Record<string, unknown>) => Record<string, unknown>): Record<string, unknown>[] {
  const page = globalThis as unknown as Record<string, unknown>;
  const requests: Record<string, unknown>[] = [];
  page.xqPlatform = "linux";
  page.xqWindow = {
    postMessage(message: string) {
      const request = JSON.parse(message.slice("binary-clipboard:".length)) as Record<string, unknown>;
      requests.push(request);
      const reply = { id: request.id, ...answer(request) };
      queueMicrotask(() => (page.__xqBinaryClipboardReceive as (raw: unknown) => void)(reply));
    },
  };
  return requests;
}

/** A clipboard text larger than the paste field shows, held by the native side under `token`. */
export function heldClipboardText(text: string, token: string) {
  return (request: Record<string, unknown>): Record<string, unknown> =>
    request.action === "holdReadText"
      ? { success: true, base64: btoa(text.slice(0, 16384)), token, size: text.length, characters: text.length }
      : { success: true, base64: "" };
}
