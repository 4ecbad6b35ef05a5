import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { StatusCodes } from "node-opcua-status-code";
import { describe, expect, it } from "vitest";
import {
  describeStatusCode,
  formatStatusCode,
  formatStatusCodeNumber,
  lookupStatusCode,
  makeStatusCode,
  mergeStatusCodeBits,
  parseStatusCodeText,
  renameStatusCode,
  replaceStatusCodeUpperBits,
  searchStatusCodes,
  statusCodeName,
  statusCodeOf,
  statusCodeTable,
  statusCodeWarnings,
  statusSeverity,
} from "./status-code";
import { hex8 } from "./opcua-text";

// The native name table is generated from the installed stack's list plus our supplement
// (xq-cpp/generated.cmake); reading the same sources here keeps both sides naming a code alike.
// Vitest runs in the frontend folder, beside the native tree.
const nativeRoot = resolve(process.cwd(), "../xq-cpp") + "/";
const standardListPath =
  /set\(XQ_STATUS_CODE_CSV\s+(\S+)/.exec(readFileSync(nativeRoot + "generated.cmake", "utf8"))?.[1] ?? "";

function csvRows(text: string): string[][] {
  const rows: string[][] = [];
  for (const line of text.split(/\r?\n/)) {
    if (line.trim() === "") continue;
    const fields: string[] = [];
    for (const match of line.matchAll(/(?:^|,)(?:"((?:[^"]|"")*)"|([^,]*))/g)) {
      fields.push(match[1] !== undefined ? match[1].replaceAll('""', '"') : match[2]!);
    }
    rows.push(fields);
  }
  return rows;
}

function tableByName(): Map<string, { code: number; description: string }> {
  return new Map(statusCodeTable.map((row) => [row.name, { code: row.code, description: row.description }]));
}

function nativeRows(): Map<string, { code: number; description: string }> {
  const rows = new Map<string, { code: number; description: string }>();
  for (const path of [standardListPath, nativeRoot + "tools/status_code_supplement.csv"]) {
    for (const [name, code, description] of csvRows(readFileSync(path, "utf8"))) {
      if (!rows.has(name!)) rows.set(name!.trim(), { code: Number.parseInt(code!, 16) >>> 0, description: description!.trim() });
    }
  }
  return rows;
}

describe("statusCodeTable", () => {
  it("holds the standard's codes with descriptions, and is the generator's current output", () => {
    const counts = { Good: 0, Uncertain: 0, Bad: 0 };
    for (const row of statusCodeTable) counts[statusSeverity(row.code)]++;
    expect(counts).toEqual({ Good: 32, Uncertain: 20, Bad: 222 });
    expect(statusCodeTable.every((row) => row.description !== "")).toBe(true);
    const standard = new Map<string, { code: number; description: string }>();
    for (const [key, entry] of Object.entries(StatusCodes) as [string, unknown][]) {
      if (key === "GoodWithOverflowBit" || entry === null || typeof entry !== "object") continue;
      const { value, description } = entry as { value: number; description: string };
      standard.set(key, { code: value >>> 0, description: description.trim() });
    }
    expect(tableByName()).toEqual(standard);
    expect(spawnSync(process.execPath, ["scripts/generate-status-codes.mjs", "--check"]).status).toBe(0);
  });

  // The native side names fewer codes (its stack's list plus our supplement) and words some
  // descriptions differently. Every code it knows must be in the page's table under the same
  // name, or the two sides would name one code apart; the stack's list keeps one misspelling.
  it.skipIf(!existsSync(standardListPath))("names every code the native side knows alike", () => {
    const spelledApart = new Map([["BadSempahoreFileMissing", "BadSemaphoreFileMissing"]]);
    const native = nativeRows();
    const nativeCodes = new Set([...native.values()].map((row) => row.code));
    for (const [name, { code }] of native) {
      expect(lookupStatusCode(code)?.name, name).toBe(spelledApart.get(name) ?? name);
    }
    const unknownToNative = statusCodeTable.filter((row) => !nativeCodes.has(row.code)).map((row) => row.name);
    expect(unknownToNative).toEqual([
      "GoodSubNormal",
      "UncertainOverRange",
      "UncertainUnderRange",
      "BadIndexRangeDataMismatch",
      "BadNoValue",
      "BadTransactionFailed",
    ]);
  });

  it("orders Good, Uncertain, Bad, each by name ignoring case, with unique codes whose low bits are zero", () => {
    const group = (code: number) => Math.min(code >>> 30, 2);
    for (let index = 1; index < statusCodeTable.length; index++) {
      const [previous, row] = [statusCodeTable[index - 1]!, statusCodeTable[index]!];
      const order = group(previous.code) - group(row.code) || (previous.name.toLowerCase() < row.name.toLowerCase() ? -1 : 1);
      expect(order, `${previous.name} before ${row.name}`).toBeLessThan(0);
    }
    expect(statusCodeTable[0]).toEqual({ name: "Good", code: 0, description: "The operation succeeded." });
    expect(statusCodeTable.every((row) => (row.code & 0xffff) === 0)).toBe(true);
    expect(new Set(statusCodeTable.map((row) => row.code)).size).toBe(statusCodeTable.length);
  });
});

describe("naming and formatting", () => {
  it.each([
    ["a number", 0x800a0000, "BadTimeout (0x800A0000)"],
    ["an object with info bits", { Code: 0x800a0480 }, "BadTimeout (0x800A0480)"],
    ["an empty object", {}, "Good (0x00000000)"],
    ["a symbol of the native side", { Code: 0x80ff0000, Symbol: "BadVendorSpecific" }, "BadVendorSpecific (0x80FF0000)"],
    ["an empty symbol", { Code: 0x80340000, Symbol: "" }, "BadNodeIdUnknown (0x80340000)"],
    ["a code absent from the table", 0x80ff0000, "Unknown (0x80FF0000)"],
    ["a negative number, read unsigned", 0x800a0000 | 0, "BadTimeout (0x800A0000)"],
    ["an uncertain code", 0x40000000, "Uncertain (0x40000000)"],
  ])("%s", (_case, value, text) => {
    expect(formatStatusCode(value)).toBe(text);
  });

  it("reads codes and builds values", () => {
    expect(statusCodeOf(-1)).toBe(0xffffffff);
    expect(statusCodeOf({ Symbol: "Good" })).toBe(0);
    expect(statusCodeOf(undefined)).toBe(0);
    expect(makeStatusCode(0)).toEqual({});
    expect(makeStatusCode(0, "Good")).toEqual({ Symbol: "Good" });
    expect(makeStatusCode(0x800a0000, "BadTimeout")).toEqual({ Code: 0x800a0000, Symbol: "BadTimeout" });
    expect(formatStatusCodeNumber(0x80ff0000, "BadVendorSpecific")).toBe("BadVendorSpecific (0x80FF0000)");
    expect(lookupStatusCode(0x80ee1234)?.name).toBe("BadServerTooBusy");
    expect(lookupStatusCode(0x80ff0000)).toBeUndefined();
    expect(statusCodeName(null)).toBe("Good");
  });

  it.each([
    ["takes the table name of the new code", { Code: 0x80ff0000, Symbol: "BadVendor" }, 0x800a0000, { Code: 0x800a0000, Symbol: "BadTimeout" }],
    ["keeps a symbol when only the low bits change", { Code: 0x80ff0000, Symbol: "BadVendor" }, 0x80ff0400, { Code: 0x80ff0400, Symbol: "BadVendor" }],
    ["drops a symbol of another upper half", { Code: 0x80ff0000, Symbol: "BadVendor" }, 0x80fe0000, { Code: 0x80fe0000 }],
    ["drops a symbol when renamed to an unknown Good-less code", 0x80ff0000, 0x80fe0000, { Code: 0x80fe0000 }],
    ["names Good without a Code", { Code: 0x800a0000, Symbol: "BadTimeout" }, 0, { Symbol: "Good" }],
  ])("renameStatusCode %s", (_case, value, code, renamed) => {
    expect(renameStatusCode(value, code)).toEqual(renamed);
  });

  it("replaces bits under a mask, unsigned", () => {
    expect(mergeStatusCodeBits(0x800a0480, 0x000000ff, 0x12345601)).toBe(0x800a0401);
    expect(replaceStatusCodeUpperBits(0x800a0480, 0x40920000)).toBe(0x40920480);
    expect(replaceStatusCodeUpperBits(0x00000400, 0xc0000000)).toBe(0xc0000400);
  });
});

describe("parseStatusCodeText", () => {
  it.each([
    ["800A0000", 0x800a0000],
    ["0x800a0000", 0x800a0000],
    ["0X800A0000", 0x800a0000],
    [" 80 ", 0x80],
    ["FFFFFFFF", 0xffffffff],
    ["0", 0],
    ["1FFFFFFFF", undefined],
    ["0x", undefined],
    ["", undefined],
    ["0x-1", undefined],
    ["80 00", undefined],
    ["12g", undefined],
  ])("%j → %s", (text, code) => {
    expect(parseStatusCodeText(text)).toBe(code);
  });
});

describe("describeStatusCode and statusCodeWarnings", () => {
  it.each([
    [0x00000000, "Good"],
    [0x3fffffff, "Good"],
    [0x40000000, "Uncertain"],
    [0x80000000, "Bad"],
    [0xc0000000, "Bad"],
  ])("severity of %i is %s", (code, severity) => {
    expect(statusSeverity(code)).toBe(severity);
  });

  it("takes a data-value code apart", () => {
    expect(describeStatusCode(0x00000400)).toMatchObject({
      infoType: "DataValue",
      limit: "None",
      historianOrigin: "Raw",
      reservedBits: "0x00000000",
    });
    expect(describeStatusCode(0x80abc7ff | 0)).toEqual({
      severity: "Bad",
      subCode: "0x0AB",
      structureChanged: true,
      semanticsChanged: true,
      infoType: "DataValue",
      infoBits: "0x3FF",
      limit: "Constant",
      overflow: true,
      partial: true,
      extraData: true,
      multiValue: true,
      historianOrigin: "Reserved",
      reservedBits: "0x00000060",
    });
  });

  it("gives no data-value meaning to other info types", () => {
    expect(describeStatusCode(0x30003aff)).toEqual({
      severity: "Good",
      subCode: "0x000",
      structureChanged: false,
      semanticsChanged: false,
      infoType: "Reserved",
      infoBits: "0x2FF",
      limit: "Not applicable",
      overflow: false,
      partial: false,
      extraData: false,
      multiValue: false,
      historianOrigin: "Not applicable",
      reservedBits: "0x30003000",
    });
  });

  it.each([
    [0x800a0000, []],
    [0x00000400, []],
    [0xc0000000, ["Severity 3 is reserved and is treated as Bad."]],
    [0x10000000, ["Reserved bits are set."]],
    [0x00001000, ["Reserved bits are set."]],
    [0x00000800, ["This InfoType is reserved; information bits have no defined meaning."]],
    [0x00000001, ["Information bits are set while InfoType is None."]],
    [0x00000460, ["Reserved DataValue information bits are set."]],
    [0x00000403, ["Historian origin 3 is reserved."]],
    [
      0xf0003c00,
      [
        "Severity 3 is reserved and is treated as Bad.",
        "Reserved bits are set.",
        "This InfoType is reserved; information bits have no defined meaning.",
      ],
    ],
    [
      0x00000463,
      ["Reserved DataValue information bits are set.", "Historian origin 3 is reserved."],
    ],
  ])("warnings of %i", (code, warnings) => {
    expect(statusCodeWarnings(code)).toEqual(warnings);
  });
});

describe("searchStatusCodes", () => {
  const names = (query: string) => searchStatusCodes(query).map((row) => row.name);

  it.each([
    ["bad_timeout", ["BadTimeout"]],
    ["  BADTIMEOUT  ", ["BadTimeout"]],
    ["GoodEdited_DependentValueChanged", ["GoodEdited_DependentValueChanged"]],
    ["2148139008", ["BadTimeout"]],
    ["node id unknown", ["BadNodeIdUnknown", "BadViewIdUnknown"]],
    ["timeout nosuchword", []],
  ])("%j finds %j", (query, expected) => {
    expect(names(query)).toEqual(expected);
  });

  it("matches every word anywhere in the row and keeps table order", () => {
    const hexContains = (row: { code: number }) => hex8(row.code).toLowerCase().includes("0x800a");
    const rows = searchStatusCodes("0x800a");
    expect(rows.map((row) => row.name)).toContain("BadTimeout");
    expect(rows).toEqual(statusCodeTable.filter(hexContains));
    const secure = searchStatusCodes("secure channel bad");
    expect(secure.length).toBeGreaterThan(1);
    expect(secure).toEqual(statusCodeTable.filter((row) => secure.includes(row)));
    expect(searchStatusCodes("   ")).toHaveLength(statusCodeTable.length);
  });
});
