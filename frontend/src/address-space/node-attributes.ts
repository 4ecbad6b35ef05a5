// The attributes every NodeClass has, and the reading of a node's attributes as display texts
// in one batch. The four attributes the tree already knows and the Value, which is read as a
// typed value by the caller, are not read here.
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { formatStatusCodeNumber } from "../shared/status-code";

export interface AttributeSender {
  sendOperations(operations: readonly BridgeOperation[], timeoutMilliseconds?: number): Promise<OperationResult[]>;
}

export const attributeNames: Readonly<Record<number, string>> = {
  1: "NodeId",
  2: "NodeClass",
  3: "BrowseName",
  4: "DisplayName",
  5: "Description",
  6: "WriteMask",
  7: "UserWriteMask",
  8: "IsAbstract",
  9: "Symmetric",
  10: "InverseName",
  11: "ContainsNoLoops",
  12: "EventNotifier",
  13: "Value",
  14: "DataType",
  15: "ValueRank",
  16: "ArrayDimensions",
  17: "AccessLevel",
  18: "UserAccessLevel",
  19: "MinimumSamplingInterval",
  20: "Historizing",
  21: "Executable",
  22: "UserExecutable",
  23: "DataTypeDefinition",
  24: "RolePermissions",
  25: "UserRolePermissions",
  26: "AccessRestrictions",
  27: "AccessLevelEx",
};

export function attributeName(attributeId: number): string {
  return attributeNames[attributeId] ?? `Attribute ${attributeId}`;
}

const commonAttributes = [1, 2, 3, 4, 5, 6, 7, 24, 25, 26];

const furtherAttributes: Readonly<Record<number, readonly number[]>> = {
  1: [12],
  2: [13, 14, 15, 16, 17, 18, 19, 20, 27],
  4: [21, 22],
  8: [8],
  16: [13, 14, 15, 16, 8],
  32: [8, 9, 10],
  64: [8, 23],
  128: [11, 12],
};

const byClass = new Map<number, readonly number[]>();

export function attributesForNodeClass(nodeClass: number): readonly number[] {
  let list = byClass.get(nodeClass);
  if (!list) {
    list = Object.freeze([...commonAttributes, ...(furtherAttributes[nodeClass] ?? [])]);
    byClass.set(nodeClass, list);
  }
  return list;
}

export const attributeReadTimeoutMilliseconds = 10000;

const unexpectedError = 0x80010000;

/** The node's attribute texts by id; a refused attribute reads "Read failed: <status>". */
export async function readAttributes(
  bridge: AttributeSender,
  node: { readonly nodeId: string; readonly nodeClass: number },
  timeoutMilliseconds = attributeReadTimeoutMilliseconds,
): Promise<Map<number, string>> {
  const ids = attributesForNodeClass(node.nodeClass).filter((id) => id > 4 && id !== 13);
  const texts = new Map<number, string>();
  if (ids.length === 0) return texts;
  const answers = await bridge.sendOperations(
    ids.map((attributeId) => ({
      operation: "Read",
      maxAge: 0,
      timestampsToReturn: 3,
      nodeToRead: { nodeId: node.nodeId, attributeId },
    })),
    timeoutMilliseconds,
  );
  ids.forEach((id, index) => {
    const answer = answers[index];
    if (!answer || answer.serviceResult !== 0) {
      texts.set(id, "Read failed: " + formatStatusCodeNumber(answer ? answer.serviceResult : unexpectedError));
      return;
    }
    const text = (answer.result as { valueText?: unknown } | undefined)?.valueText;
    texts.set(id, typeof text === "string" ? text : "No value");
  });
  return texts;
}
