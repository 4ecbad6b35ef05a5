// A small address space for the FX tests: Browse answers from a table of references keyed by
// node, reference type and direction; ReadTypedValue answers a Double for every Variable.
import { vi } from "vitest";
import type { BridgeOperation, OperationResult } from "../bridge/messages";

export interface TestReference {
  nodeId: string;
  browseName: string;
  displayName?: string;
  nodeClass: number;
  isRemote?: boolean;
}

export const ref = (nodeId: string, browseName: string, nodeClass: number, displayName = ""): TestReference => ({
  nodeId,
  browseName,
  displayName,
  nodeClass,
});

type Key = `${string}|${string}|${number}`;

export function testServer(references: Readonly<Record<string, readonly TestReference[]>>) {
  const sent: BridgeOperation[][] = [];
  const answer = (operation: BridgeOperation): OperationResult => {
    if (operation.operation === "Browse") {
      const target = operation.nodeToBrowse as { nodeId: string; referenceTypeId: string; browseDirection: number };
      const list = references[`${target.nodeId}|${target.referenceTypeId}|${target.browseDirection}` satisfies Key] ?? [];
      return { handle: 1, serviceResult: 0, result: { statusCode: 0, continuationPoint: "", references: list, nextOffset: 0 } };
    }
    if (operation.operation === "ReadTypedValue") {
      return {
        handle: 1,
        serviceResult: 0,
        result: {
          valueJson: '{"UaType":11,"Value":1.5}',
          dataTypeId: "i=11",
          runtimeDataTypeId: "i=11",
          schemas: [],
          schemaComplete: true,
          writable: false,
          valueKind: "variant",
        },
      };
    }
    return { handle: 1, serviceResult: 0x800b0000, result: {} };
  };
  const sendOperations = vi.fn(async (operations: readonly BridgeOperation[]) => {
    sent.push([...operations]);
    return operations.map(answer);
  });
  const bridge = {
    sendOperations,
    sendCommand: vi.fn(async () => ({ handle: 1, statusCode: 0 })),
    subscribeNotifications: () => () => undefined,
  };
  const browses = () => sent.flat().filter((operation) => operation.operation === "Browse").length;
  return { bridge, sent, browses };
}

export const fxNamespaces = [
  { index: 0, uri: "http://opcfoundation.org/UA/" },
  { index: 1, uri: "urn:test:server" },
  { index: 2, uri: "http://opcfoundation.org/UA/FX/CM/" },
];

export const cacheOf = (entries: readonly { index: number; uri: string }[] | undefined) => ({
  peekNamespaceArray: () => entries,
  subscribeNamespaceArray: () => () => undefined,
});
