import { describe, expect, it } from "vitest";
import { dialogTitle, draftProblem, emptyDataValueMessage, isReadOnly, titleStatus } from "./attribute-dialog-model";

describe("attribute dialog rules", () => {
  it.each([
    ["a writable Value", 13, { writable: true }, false],
    ["a Value the server marks read-only", 13, { writable: false }, true],
    ["no document yet", 13, undefined, true],
    ["UserRolePermissions even when writable", 25, { writable: true }, true],
    ["RolePermissions when writable", 24, { writable: true }, false],
  ])("%s", (_name, attributeId, document, readOnly) => {
    expect(isReadOnly(attributeId, document)).toBe(readOnly);
    expect(dialogTitle("Value", readOnly)).toBe(readOnly ? "View Value" : "Edit Value");
  });

  it.each([
    [{ kind: "writing" as const }, undefined, { text: "Writing…", tone: "info" }],
    [{ kind: "success" as const }, "old read error", { text: "Last write: successful", tone: "success" }],
    [{ kind: "failure" as const, message: "BadTypeMismatch" }, undefined, { text: "Write failed · BadTypeMismatch", tone: "error" }],
    [{ kind: "failure" as const }, undefined, { text: "Write failed", tone: "error" }],
    [{ kind: "none" as const }, "BadNodeIdUnknown", { text: "BadNodeIdUnknown", tone: "error" }],
    [{ kind: "none" as const }, undefined, undefined],
  ])("title status of %j", (outcome, readError, expected) => {
    expect(titleStatus(outcome, readError)).toEqual(expected);
  });

  it.each([
    ["an empty DataValue draft", true, {}, emptyDataValueMessage],
    ["a DataValue draft with only a timestamp", true, { SourceTimestamp: "2026-01-01T00:00:00Z" }, undefined],
    ["a plain value draft", false, {}, undefined],
  ])("%s", (_name, dataValue, draft, problem) => {
    expect(draftProblem(dataValue, draft)).toBe(problem);
  });
});
