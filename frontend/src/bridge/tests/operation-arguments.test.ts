import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

import { operationArguments, type FieldRule } from "../operation-arguments";

// The native side checks every operation against the rows of app/requests/operations.def; a
// page table that drifts from them turns a pane's request into a bare BadDecodingError at run
// time. Vitest runs in the frontend folder, beside the native tree.
const operationsDef = readFileSync(resolve(process.cwd(), "../app/requests/operations.def"), "utf8");

// Sent only by the MCP host, never by a page.
const nativeOnly = new Set(["GetConnectionInfo"]);

type Rules = Record<string, Record<string, string>>;

function ruleText(rule: FieldRule): string {
  return `${rule.required ? "required" : "optional"} ${rule.kinds === "any" ? "any" : [...rule.kinds].sort().join("|")}`;
}

function nativeRules(): Rules {
  const rules: Rules = {};
  for (const [, name] of operationsDef.matchAll(/^XQ_\w+_OPERATION\(\d+,\s*(\w+),/gm)) rules[name!] = {};
  for (const [, operation, member, presence, types] of operationsDef.matchAll(
    /^XQ_OPERATION_FIELD\((\w+),\s*(\w+),\s*(Required|Optional),\s*([\w |]+)\)/gm,
  )) {
    const kinds = types!.split("|").map((kind) => kind.trim().toLowerCase()).sort().join("|");
    rules[operation!]![member!] = `${presence!.toLowerCase()} ${kinds}`;
  }
  return rules;
}

function pageRules(): Rules {
  return Object.fromEntries(
    Object.entries(operationArguments).map(([operation, fields]) => [
      operation,
      Object.fromEntries(Object.entries(fields).map(([member, rule]) => [member, ruleText(rule)])),
    ]),
  );
}

describe("the page's operation arguments", () => {
  it("are the native rows, field for field, except the operations only the MCP host sends", () => {
    const native = nativeRules();
    // A parse that found nothing would make the comparison below vacuous.
    expect(Object.keys(native)).toContain("GetApplicationSettings");
    expect(native.NormalizeEventWhere).toEqual({ query: "optional string", model: "optional null|object" });
    for (const name of nativeOnly) delete native[name];
    expect(pageRules()).toEqual(native);
  });
});
