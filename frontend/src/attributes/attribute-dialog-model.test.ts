import { describe, expect, it } from "vitest";
import { parseValueJson, valueJsonTransport } from "../bridge/value-json-transport";
import {
  dialogTitle,
  draftProblem,
  emptyDataValueMessage,
  editableDataValue,
  incompleteSchemaReason,
  isReadOnly,
  noCurrentWriteReason,
  readOnlyReason,
  unconfirmedWriteSentence,
  userAccessLevelOf,
  titleStatus,
} from "./attribute-dialog-model";

describe("attribute dialog rules", () => {
  it.each([
    ["a writable Value", 13, { writable: true }, undefined, undefined],
    ["a Value the server marks read-only", 13, { writable: false }, undefined, incompleteSchemaReason],
    ["no document yet", 13, undefined, undefined, ""],
    ["UserRolePermissions even when writable", 25, { writable: true }, undefined, ""],
    ["RolePermissions when writable", 24, { writable: true }, undefined, undefined],
    ["a Value this user may write", 13, { writable: true }, 0x03, undefined],
    ["a Value without CurrentWrite for this user", 13, { writable: true }, 0x01, noCurrentWriteReason],
    ["a Value this user may only write the status of", 13, { writable: true }, 0x21, noCurrentWriteReason],
    ["a Value whose incomplete schema is the first reason", 13, { writable: false }, 0x01, incompleteSchemaReason],
    ["a DisplayName, whatever the Value's access", 4, { writable: true }, 0x01, undefined],
    [
      "a Value the server refused to read",
      13,
      { writable: false, value: { Status: 0x803a0000 } },
      undefined,
      "This value is read-only because the server refused to read it: BadNotReadable (0x803A0000).",
    ],
    [
      "a Value refused to this user, its status sent as an object",
      13,
      { writable: false, value: { Status: { Code: 0x801f0000, Symbol: "BadUserAccessDenied" }, ServerTimestamp: "2026-12-28T10:00:00Z" } },
      undefined,
      "This value is read-only because the server refused to read it: BadUserAccessDenied (0x801F0000).",
    ],
    ["a Value read with a Bad status but a value", 13, { writable: false, value: { UaType: 11, Value: 1, Status: 0x80000000 } }, undefined, incompleteSchemaReason],
    ["a Value read with an Uncertain status and no value", 13, { writable: false, value: { Status: 0x40000000 } }, undefined, incompleteSchemaReason],
  ])("%s", (_name, attributeId, document, userAccessLevel, reason) => {
    expect(readOnlyReason(attributeId, document, userAccessLevel)).toBe(reason);
    const readOnly = isReadOnly(attributeId, document, userAccessLevel);
    expect(readOnly).toBe(reason !== undefined);
    expect(dialogTitle("Value", readOnly)).toBe(readOnly ? "View Value" : "Edit Value");
  });

  it.each([
    [{ valueJson: '{"UaType":3,"Value":3}' }, 3],
    [{ valueJson: '{"UaType":3,"Value":1}' }, 1],
    [{ valueJson: "{}" }, undefined],
    [{ valueJson: "not json" }, undefined],
    [{ valueJson: '{"UaType":12,"Value":"3"}' }, undefined],
    [undefined, undefined],
  ])("UserAccessLevel of the typed read %j", (read, level) => {
    expect(userAccessLevelOf(read)).toBe(level);
  });

  it.each([
    [{ kind: "writing" as const }, undefined, { text: "Writing…", tone: "info" }],
    [{ kind: "success" as const }, "old read error", { text: "Last write: successful", tone: "success" }],
    [{ kind: "failure" as const, message: "BadTypeMismatch" }, undefined, { text: "Write failed · BadTypeMismatch", tone: "error" }],
    [{ kind: "failure" as const }, undefined, { text: "Write failed", tone: "error" }],
    [
      { kind: "failure" as const, message: "BadTimeout (0x800A0000). " + unconfirmedWriteSentence },
      undefined,
      { text: "Write not confirmed · BadTimeout (0x800A0000). " + unconfirmedWriteSentence, tone: "info" },
    ],
    [{ kind: "none" as const }, "BadNodeIdUnknown", { text: "BadNodeIdUnknown", tone: "error" }],
    [{ kind: "none" as const }, undefined, undefined],
  ])("title status of %j", (outcome, readError, expected) => {
    expect(titleStatus(outcome, readError)).toEqual(expected);
  });

  it.each([
    ["an empty DataValue draft", true, {}, emptyDataValueMessage],
    ["a DataValue draft with only a timestamp", true, { SourceTimestamp: "2026-01-01T00:00:00Z" }, undefined],
    ["a DataValue draft with only a status", true, { Status: 0 }, undefined],
    ["a DataValue draft with a value", true, { UaType: 11, Value: 1.5 }, undefined],
    ["a plain value draft", false, {}, undefined],
  ])("%s", (_name, dataValue, draft, problem) => {
    expect(draftProblem(dataValue, draft)).toBe(problem);
  });
});

it("starts a DataValue write from the value alone", () => {
  const read = { UaType: 11, Value: 85, Dimensions: undefined, Status: 0, SourceTimestamp: "2026-12-19T10:00:00Z", ServerTimestamp: "2026-12-19T10:00:01Z", ServerPicoseconds: 10 };
  expect(editableDataValue(read)).toEqual({ UaType: 11, Value: 85, Dimensions: undefined });
  expect(editableDataValue({ Status: 2147483648 })).toEqual({});
});

it("starts a DataValue write with the digits the server sent, leaving the value read as it was", () => {
  const read = parseValueJson('{"UaType":11,"Value":[1.10,2.50],"Status":0,"SourceTimestamp":"2026-12-19T10:00:00Z"}') as Record<string, unknown>;
  const draft = editableDataValue(read);
  expect(Object.keys(draft)).toEqual(["UaType", "Value"]);
  expect(valueJsonTransport(draft)).toBe('{"UaType":11,"Value":[1.10,2.50]}');
  expect(Object.keys(read)).toEqual(["UaType", "Value", "Status", "SourceTimestamp"]);
});
