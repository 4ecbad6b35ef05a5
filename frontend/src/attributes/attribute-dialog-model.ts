// The attribute dialog's rules: when an attribute is read-only, its title and title status, and
// the checks a draft passes before anything is written.
import { copyNumberTexts } from "../bridge/value-json-transport";
import { cutOffSentence, formatStatusCode, statusCodeOf, statusSeverity, type StatusCodeValue } from "../shared/status-code";

export const userRolePermissionsAttribute = 25;
export const rolePermissionsAttribute = 24;
export const valueAttribute = 13;
export const emptyDataValueMessage = "Include the value, the StatusCode or a timestamp to write.";

export interface TypedDocument {
  value?: unknown;
  writable?: boolean;
  runtimeDataTypeId?: string;
  [member: string]: unknown;
}

export type WriteOutcome = { kind: "none" } | { kind: "writing" } | { kind: "success" } | { kind: "failure"; message?: string };

export const userAccessLevelAttribute = 18;
const currentWriteBit = 0x02;
export const incompleteSchemaReason = "This value is read-only because its schema is incomplete";
/** The reason for a Value the server would not read (a write-only variable among others). */
export function refusedReadReason(status: StatusCodeValue): string {
  return `This value is read-only because the server refused to read it: ${formatStatusCode(status)}.`;
}
export const noCurrentWriteReason =
  "This value is read-only because the server does not grant this user CurrentWrite (UserAccessLevel).";

/**
 * Why the attribute opens as a view (an empty text when there is nothing to explain), or
 * undefined when it can be edited. The document says
 * whether a new value can be built; for the Value, the node's UserAccessLevel (undefined while
 * unknown) says whether this user may write it at all. UserRolePermissions describe the user's
 * own rights and are never written from here.
 */
export function readOnlyReason(
  attributeId: number,
  document: { writable?: boolean; value?: unknown } | undefined,
  userAccessLevel?: number,
): string | undefined {
  if (attributeId === userRolePermissionsAttribute) return "";
  if (document?.writable !== true) {
    if (!document) return "";
    // A Value read that brought a Bad status and no value has nothing to build a draft from.
    const read = attributeId === valueAttribute ? document.value : undefined;
    if (typeof read === "object" && read !== null && !("Value" in read) && "Status" in read) {
      const status = (read as { Status?: StatusCodeValue }).Status;
      if (status !== undefined && statusSeverity(statusCodeOf(status)) === "Bad") return refusedReadReason(status);
    }
    return incompleteSchemaReason;
  }
  if (attributeId === valueAttribute && userAccessLevel !== undefined && (userAccessLevel & currentWriteBit) === 0) {
    return noCurrentWriteReason;
  }
  return undefined;
}

export function isReadOnly(attributeId: number, document: { writable?: boolean; value?: unknown } | undefined, userAccessLevel?: number): boolean {
  return readOnlyReason(attributeId, document, userAccessLevel) !== undefined;
}

/** The UserAccessLevel of a typed read of that attribute, or undefined when it holds none. */
export function userAccessLevelOf(typedRead: unknown): number | undefined {
  const valueJson = (typedRead as { valueJson?: unknown } | undefined)?.valueJson;
  if (typeof valueJson !== "string") return undefined;
  try {
    const level = (JSON.parse(valueJson) as { Value?: unknown }).Value;
    return typeof level === "number" && Number.isInteger(level) && level >= 0 && level <= 255 ? level : undefined;
  } catch {
    return undefined;
  }
}

/** Ends the message of a write whose outcome is unknown: it is neither a success nor a failure. */
export const unconfirmedWriteSentence = "The server did not answer in time; the value may have been written.";

/** What a write whose connection closed before its answer may have done all the same. */
export const cutOffWriteOutcome = "the value may have been written";

/** Ends the message of a write whose connection closed before its answer: it may have arrived. */
export const cutOffWriteSentence = cutOffSentence(cutOffWriteOutcome);

/** What a write stopped before it was sent (its data type could not be read) did: nothing. */
export const unsentWriteOutcome = "the value was not written";

/** Ends the message of a write the server did not answer before it was sent. */
export const unsentTimeoutSentence = "The server did not answer in time; the value was not written.";

/** Whether a write's message says the value was not sent, so it was not written. */
export function isUnsentWrite(message: string | undefined): boolean {
  return message?.endsWith(unsentTimeoutSentence) === true || message?.endsWith(cutOffSentence(unsentWriteOutcome)) === true;
}

/** Whether a write's message says its outcome is unknown (the value is then read again). */
export function isUnconfirmedWrite(message: string | undefined): boolean {
  return message?.endsWith(unconfirmedWriteSentence) === true || message?.endsWith(cutOffWriteSentence) === true;
}

export function dialogTitle(attributeName: string, readOnly: boolean): string {
  return (readOnly ? "View " : "Edit ") + attributeName;
}

export function titleStatus(
  outcome: WriteOutcome,
  readError: string | undefined,
): { text: string; tone: "info" | "success" | "error" } | undefined {
  switch (outcome.kind) {
    case "writing":
      return { text: "Writing…", tone: "info" };
    case "success":
      return { text: "Last write: successful", tone: "success" };
    case "failure":
      if (isUnconfirmedWrite(outcome.message)) return { text: "Write not confirmed · " + outcome.message, tone: "info" };
      return { text: outcome.message ? "Write failed · " + outcome.message : "Write failed", tone: "error" };
    default:
      return readError ? { text: readError, tone: "error" } : undefined;
  }
}

const dataValueMembers = ["UaType", "Value", "Status", "StatusCode", "SourceTimestamp", "ServerTimestamp", "SourcePicoseconds", "ServerPicoseconds"];
const payloadMembers = new Set(["UaType", "Value", "Dimensions"]);

/**
 * The DataValue a write starts from: the value read, without the status and timestamps of that
 * read. Sent back unchanged they would stamp the new value with the old reading's time, and
 * many servers refuse a written ServerTimestamp; the user includes them on purpose.
 */
export function editableDataValue<T extends Record<string, unknown>>(value: T): T {
  // The payload itself is shared, not copied: every edit makes new objects of what it changes,
  // and a million elements are not copied to open their editor. The copy keeps the exact digits
  // the server sent for its own numbers, as the payload keeps its.
  const copy: Record<string, unknown> = {};
  for (const member of Object.keys(value)) if (payloadMembers.has(member)) copy[member] = value[member];
  return copyNumberTexts(value, copy) as T;
}

/**
 * The reason a draft cannot be written, or undefined when it can. `dataValue` tells whether the
 * document holds a whole DataValue (value, status and timestamps), which the typed-value module
 * decides.
 */
export function draftProblem(dataValue: boolean, draft: unknown): string | undefined {
  if (!dataValue) return undefined;
  const record = typeof draft === "object" && draft !== null ? (draft as Record<string, unknown>) : {};
  return dataValueMembers.some((member) => record[member] !== undefined) ? undefined : emptyDataValueMessage;
}

// ---- Value constraints ---------------------------------------------------------------------

export const valueConstraintHeading = "Datatype and dimension constraints";
export const valueConstraintLines: readonly (readonly [name: string | undefined, text: string])[] = [
  [undefined, "The available options are constrained by the selected node’s other attributes:"],
  ["DataType", " determines the allowed value datatype and compatible subtypes."],
  ["ValueRank", " determines whether the value is a scalar or an array, and whether its dimension count is fixed."],
  ["ArrayDimensions", " limits the size of each dimension. A zero entry means that no size limit is specified for that dimension."],
  [
    undefined,
    "Dimension count is the number of axes; each dimension’s size is its element count. Editing the Value does not change these attributes.",
  ],
];
