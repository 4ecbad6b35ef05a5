// The attribute dialog's rules: when an attribute is read-only, its title and title status, and
// the checks a draft passes before anything is written.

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

// The server reports what the user may write; UserRolePermissions describe the user's own
// rights and are never written from here.
export function isReadOnly(attributeId: number, document: TypedDocument | undefined): boolean {
  return attributeId === userRolePermissionsAttribute || document?.writable !== true;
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
      return { text: outcome.message ? "Write failed · " + outcome.message : "Write failed", tone: "error" };
    default:
      return readError ? { text: readError, tone: "error" } : undefined;
  }
}

const dataValueMembers = ["Value", "StatusCode", "SourceTimestamp", "ServerTimestamp", "SourcePicoseconds", "ServerPicoseconds"];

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
