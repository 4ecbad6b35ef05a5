// The bridge requests behind the node detail pane: the plain attributes of a node class, the
// typed read and write of one attribute, the references of a node in both directions and the
// names of reference types.
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { valueJsonTransport } from "../bridge/value-json-transport";
import { attributeName, attributesForNodeClass } from "../address-space/node-attributes";
import { stripNamespaceZero } from "../shared/opcua-text";
import { cutOffWriteOutcome, unconfirmedWriteSentence, unsentTimeoutSentence, unsentWriteOutcome } from "../attributes/attribute-dialog-model";
import { cutOffSentences, explainStatusCode, formatStatusCode } from "../shared/status-code";
import { typedValueLimitMessage } from "../values/typed-read-results";
import type { AttributeDefinition } from "./node-detail-model";
import type { SelectionServices } from "./selection-loader";

export interface NodeServiceClient {
  sendOperations(operations: readonly BridgeOperation[], timeoutMilliseconds?: number): Promise<OperationResult[]>;
}

export function attributeDefinitions(nodeClass: number): AttributeDefinition[] {
  return [...attributesForNodeClass(nodeClass)]
    .sort((a, b) => a - b)
    .map((attributeId) => ({ attributeId, name: attributeName(attributeId) }));
}

/** One plain attribute as the pane shows it. */
export interface AttributeText extends AttributeDefinition {
  text: string;
}

const attributeIdInvalid = 0x80350000;
const valueAttribute = 13;

function read(nodeId: string, attributeId: number): BridgeOperation {
  return { operation: "Read", maxAge: 0, timestampsToReturn: 0, nodeToRead: { nodeId, attributeId } };
}

// `what` says in the user's words what was asked for: "Reading the value", not the request.
function check(answer: OperationResult | undefined, what: string): unknown {
  if (!answer || answer.result === undefined) throw new Error(what + " returned no result");
  if (answer.serviceResult !== 0) throw new Error(what + " failed with status " + formatStatusCode(answer.serviceResult));
  return answer.result;
}

/**
 * The data type a typed write names: the type the server compares before it writes. For the
 * Value that is the node's DataType as the read reported it (Duration, Integer, ...), whatever
 * concrete type the value is written as; for another attribute, the type its value was read
 * with.
 */
export function writeGuardDataTypeId(document: unknown, attributeId: number): string {
  const read = (document ?? {}) as { runtimeDataTypeId?: unknown; dataTypeId?: unknown };
  const text = (member: unknown) => (typeof member === "string" ? member : "");
  const declared = text(read.dataTypeId);
  const runtime = text(read.runtimeDataTypeId);
  return attributeId === 13 ? declared || runtime : runtime || declared;
}

/** The rows of the plain attributes read, one answer for each definition. */
function attributeRows(definitions: readonly AttributeDefinition[], answers: readonly (OperationResult | undefined)[]): Record<string, unknown>[] {
  const rows: AttributeText[] = [];
  definitions.forEach((definition, index) => {
    const answer = answers[index];
    // A server that does not know an optional attribute answers BadAttributeIdInvalid; the
    // attribute is then simply not part of that node.
    if (answer?.serviceResult === attributeIdInvalid) return;
    const text =
      answer && answer.serviceResult === 0
        ? String((answer.result as { valueText?: unknown } | undefined)?.valueText ?? "")
        : formatStatusCode(answer?.serviceResult ?? 0);
    rows.push({ ...definition, text });
  });
  return rows as unknown as Record<string, unknown>[];
}

// Said after a refused write's status where the standard's description of the code would
// mislead. A timeout leaves the outcome open: the server may have taken the value after all.
const writeSentences: ReadonlyMap<number, string> = new Map([
  [0x808a0000, "The connection to the server is down; try again once it is back."],
  [0x800a0000, unconfirmedWriteSentence],
  [0x80850000, unconfirmedWriteSentence],
  // The channel or the socket went while the write was on its way.
  ...cutOffSentences(cutOffWriteOutcome),
]);

// The same statuses for a write the native side stopped before sending it (the node's data
// type could not be read first): the value was not written.
const unsentWriteSentences: ReadonlyMap<number, string> = new Map([
  ...writeSentences,
  [0x800a0000, unsentTimeoutSentence],
  [0x80850000, unsentTimeoutSentence],
  ...cutOffSentences(unsentWriteOutcome),
]);

function typedResult(answer: OperationResult | undefined, attributeId: number): unknown {
  const limit = answer && answer.serviceResult !== 0 ? typedValueLimitMessage(answer.serviceResult) : undefined;
  if (limit) throw new Error(limit);
  return check(answer, attributeId === valueAttribute ? "Reading the value" : "Reading the " + attributeName(attributeId));
}

export function nodeSelectionServices(client: NodeServiceClient): SelectionServices {
  return {
    async readAttributes(nodeId, nodeClass) {
      const definitions = attributeDefinitions(nodeClass);
      return attributeRows(definitions, await client.sendOperations(definitions.map((entry) => read(nodeId, entry.attributeId))));
    },
    readAttributesWithValue(nodeId, nodeClass) {
      const definitions = attributeDefinitions(nodeClass);
      const others = definitions.filter((entry) => entry.attributeId !== valueAttribute);
      const plain = others.length > 0 ? client.sendOperations(others.map((entry) => read(nodeId, entry.attributeId))) : Promise.resolve([]);
      // The Value is read once: its typed answer carries the text a plain Read gives.
      const typed = client.sendOperations([{ operation: "ReadTypedValue", nodeId, attributeId: valueAttribute, preview: true, valueText: true }]);
      const readValueAlone = () => client.sendOperations([read(nodeId, valueAttribute)]).then(([answer]) => answer);
      const valueRow = typed.then(([answer]) => {
        const text = answer?.serviceResult === 0 ? (answer.result as { valueText?: unknown } | undefined)?.valueText : undefined;
        // A typed read that failed brought no text: the Value is then read as the others are.
        return typeof text === "string" ? ({ ...answer, result: { valueText: text } } as OperationResult) : readValueAlone();
      }, readValueAlone);
      const attributes = Promise.all([plain, valueRow]).then(([answers, value]) =>
        attributeRows(definitions, definitions.map((entry) => (entry.attributeId === valueAttribute ? value : answers[others.indexOf(entry)]))),
      );
      const value = typed.then(([answer]) => {
        const result = typedResult(answer, valueAttribute);
        if (typeof result !== "object" || result === null) return result;
        // The typed answer as a typed read alone gives it.
        const document = { ...(result as Record<string, unknown>) };
        delete document.valueText;
        return document;
      });
      return { attributes, value };
    },
    async readTypedAttribute(nodeId, attributeId, preview = false) {
      // A preview leaves a large value on the native side but for its summary and first part.
      const [answer] = await client.sendOperations([
        preview ? { operation: "ReadTypedValue", nodeId, attributeId, preview } : { operation: "ReadTypedValue", nodeId, attributeId },
      ]);
      return typedResult(answer, attributeId);
    },
    async readTypedAttributeWithPreview(nodeId, attributeId) {
      const [answer] = await client.sendOperations([{ operation: "ReadTypedValue", nodeId, attributeId, withPreview: true }]);
      const result = typedResult(answer, attributeId);
      if (typeof result !== "object" || result === null || !("previewResult" in result)) return { document: result };
      // The whole answer as a whole read alone gives it, and beside it the preview's.
      const { previewResult, ...whole } = result as Record<string, unknown>;
      return { document: previewResult, whole };
    },
    async writeTypedAttribute(nodeId, document, value, _runtimeDataTypeId, attributeId) {
      const dataTypeId = writeGuardDataTypeId(document, attributeId);
      const [answer] = await client.sendOperations([
        // The exact number texts travel with the value: a 64-bit integer keeps every digit.
        { operation: "WriteTypedValue", nodeId, attributeId, dataTypeId, valueJson: valueJsonTransport(value ?? null) },
      ]);
      if (!answer || answer.serviceResult !== 0) {
        const sent = (answer?.result as { sent?: unknown } | undefined)?.sent !== false;
        throw new Error(answer ? explainStatusCode(answer.serviceResult, undefined, sent ? writeSentences : unsentWriteSentences) : "The server sent no answer to the write.");
      }
    },
    async browseReferences(nodeId) {
      const [answer] = await client.sendOperations([
        {
          operation: "Browse",
          view: {},
          requestedMaxReferencesPerNode: 0,
          nodeToBrowse: { nodeId, browseDirection: 2, referenceTypeId: "", includeSubtypes: true, nodeClassMask: 0, resultMask: 63 },
        },
      ]);
      const result = check(answer, "References " + stripNamespaceZero(nodeId)) as { references?: unknown };
      return Array.isArray(result.references) ? (result.references as Record<string, unknown>[]) : [];
    },
    async referenceTypeNames(ids) {
      const answers = await client.sendOperations(ids.map((id) => read(id, 4)));
      return Object.fromEntries(
        ids.map((id, index) => {
          const answer = answers[index];
          const text = answer?.serviceResult === 0 ? (answer.result as { valueText?: unknown } | undefined)?.valueText : "";
          return [id, typeof text === "string" ? text : ""];
        }),
      );
    },
  };
}
