// What a list of RolePermissions entries must satisfy before it is written, and what the
// editor says when the server returned none.
import { isValidNodeIdText } from "./node-id-text";

export const unsupportedRolePermissionsMessage = "The server returned RolePermissions in an unsupported format.";
export const missingRoleMessage = "Select a role or enter its NodeId.";
export const duplicateRoleMessage = "Each role may only appear once.";
export const noRolePermissionsMessage = "No role permissions were returned for this node.";
export const addRoleHint = " Add a role to define an explicit entry. The server controls whether writes are allowed.";

const nodeIdPattern = /^(?:ns=\d+;)?(?:i=\d+|s=.+|g=[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}|b=[A-Za-z0-9+/=]*)$/;

/**
 * A role NodeId as the server must receive it: valid text, numbers that fit their fields (a
 * namespace index of 16 bits, a numeric identifier of 32) and not the null NodeId.
 */
export function validRoleId(text: string): boolean {
  const trimmed = text.trim();
  return nodeIdPattern.test(trimmed) && isValidNodeIdText(trimmed) && trimmed.replace(/^ns=0;/, "") !== "i=0";
}

/** The message that blocks writing a list of role entries, or undefined when it is sound. */
export function rolePermissionsProblem(value: unknown, roleIds: readonly string[]): string | undefined {
  if (value !== null && !Array.isArray(value)) return unsupportedRolePermissionsMessage;
  if (roleIds.some((id) => !validRoleId(id))) return missingRoleMessage;
  const seen = new Set<string>();
  for (const id of roleIds) {
    const key = id.trim().replace(/^ns=0;/, "");
    if (seen.has(key)) return duplicateRoleMessage;
    seen.add(key);
  }
  return undefined;
}

export function emptyRolePermissionsText(readOnly: boolean): string {
  return readOnly ? noRolePermissionsMessage : noRolePermissionsMessage + addRoleHint;
}
