import { describe, expect, it } from "vitest";
import {
  duplicateRoleMessage,
  emptyRolePermissionsText,
  missingRoleMessage,
  rolePermissionsProblem,
  unsupportedRolePermissionsMessage,
} from "./role-permission-rules";

describe("role permission rules", () => {
  it.each([
    ["null (the server sets none)", null, [], undefined],
    ["an empty list", [], [], undefined],
    ["distinct well-known roles", [{}, {}], ["i=15644", "ns=1;s=Operators"], undefined],
    ["a value that is no list", { RoleId: "i=15644" }, [], unsupportedRolePermissionsMessage],
    ["a role left at the null NodeId", [{}], ["i=0"], missingRoleMessage],
    ["the null NodeId spelled with its namespace", [{}], ["ns=0;i=0"], missingRoleMessage],
    ["a role typed as free text", [{}], ["Operator"], missingRoleMessage],
    ["an empty role", [{}], [""], missingRoleMessage],
    ["a numeric identifier above 32 bits", [{}], ["i=4294967296"], missingRoleMessage],
    ["a namespace index above 16 bits", [{}], ["ns=65536;i=15644"], missingRoleMessage],
    ["the largest numbers that fit", [{}], ["ns=65535;i=4294967295"], undefined],
    ["the same role twice in two spellings", [{}, {}], ["i=15680", "ns=0;i=15680"], duplicateRoleMessage],
  ])("%s", (_name, value, roleIds, problem) => {
    expect(rolePermissionsProblem(value, roleIds)).toBe(problem);
  });

  it("invites to add a role only when the list can be edited", () => {
    expect(emptyRolePermissionsText(true)).toBe("No role permissions were returned for this node.");
    expect(emptyRolePermissionsText(false)).toBe(
      "No role permissions were returned for this node. Add a role to define an explicit entry. The server controls whether writes are allowed.",
    );
  });
});
