import { describe, expect, it } from "vitest";
import { checkBase64InSteps, isBase64Text, isNodeIdText, parseNumericText, scalarProblem } from "./value-text";

// typeKind: 1 SByte, 2 Byte, 3 Int16, 4 UInt16, 5 Int32, 6 UInt32, 7 Int64, 8 UInt64, 9 Float, 10 Double, 25 Decimal
describe("parseNumericText", () => {
  it.each([
    [1, "-128", -128],
    [1, "127", 127],
    [2, "0", 0],
    [2, "255", 255],
    [3, "-32768", -32768],
    [4, "65535", 65535],
    [5, "-2147483648", -2147483648],
    [6, "4294967295", 4294967295],
    [7, "-9223372036854775808", "-9223372036854775808"],
    [7, "9223372036854775807", "9223372036854775807"],
    [8, "18446744073709551615", "18446744073709551615"],
    [8, "9007199254740993", "9007199254740993"],
    [9, "NaN", "NaN"],
    [9, "-Infinity", "-Infinity"],
    [9, "3.4e38", 3.4e38],
    [10, "Infinity", "Infinity"],
    [10, "1.7976931348623157e308", 1.7976931348623157e308],
    [10, "-0.5", -0.5],
    [10, ".5", 0.5],
    [25, "12.25", 12.25],
  ])("typeKind %i accepts %s", (typeKind, text, expected) => {
    expect(parseNumericText(text, typeKind)).toStrictEqual(expected);
  });

  it.each([
    [2, "-5", "Enter an unsigned integer"],
    [8, "-1", "Enter an unsigned integer"],
    [2, "300", "Integer is out of range"],
    [1, "128", "Integer is out of range"],
    [1, "-129", "Integer is out of range"],
    [3, "32768", "Integer is out of range"],
    [6, "4294967296", "Integer is out of range"],
    [7, "9223372036854775808", "Integer is out of range"],
    [7, "-9223372036854775809", "Integer is out of range"],
    [8, "18446744073709551616", "Integer is out of range"],
    [5, "1.5", "Enter an integer"],
    [5, "", "Enter an integer"],
    [5, "0x10", "Enter an integer"],
    [9, "1e39", "Number is out of range"],
    [10, "1e309", "Number is out of range"],
    [10, "abc", "Enter a number"],
    [10, "1e", "Enter a number"],
    [25, "NaN", "Enter a number"],
    [25, "Infinity", "Enter a number"],
  ])("typeKind %i refuses %s with %s", (typeKind, text, message) => {
    expect(() => parseNumericText(text, typeKind)).toThrow(new Error(message));
  });
});

describe("scalarProblem", () => {
  it.each([
    // kind, typeKind, value, message (undefined: accepted)
    ["boolean", 0, true, undefined],
    ["boolean", 0, "true", "Expected Boolean"],
    ["number", 2, 255, undefined],
    ["number", 2, 256, "Error: Integer is out of range"],
    ["number", 7, "-9223372036854775808", undefined],
    ["number", 7, 5, "Incorrect numeric representation"],
    ["number", 5, "5", "Incorrect numeric representation"],
    ["number", 5, 1.5, "Error: Enter an integer"],
    ["number", 10, "NaN", undefined],
    ["number", 10, -0, undefined],
    ["number", 10, Number.NaN, "Incorrect numeric representation"],
    ["enum", 26, 1, undefined],
    ["enum", 26, "On_1", undefined],
    ["enum", 26, "_1", "Expected an Int32 enumeration integer"],
    ["enum", 26, 2147483648, "Expected an Int32 enumeration integer"],
    ["guid", 13, "72962B91-FA75-4AE6-8D28-B404DC7DAF63", undefined],
    ["guid", 13, "72962b91-fa75-4ae6-8d28-b404dc7daf6", "Expected a GUID"],
    ["dateTime", 12, "0001-01-01T00:00:00Z", undefined],
    ["dateTime", 12, "9999-12-31T23:59:59.9999999Z", undefined],
    ["dateTime", 12, "2000-02-29T00:00:00Z", undefined],
    ["dateTime", 12, "1900-02-29T00:00:00Z", "Expected an ISO 8601 timestamp"],
    ["dateTime", 12, "0000-01-01T00:00:00Z", "Expected an ISO 8601 timestamp"],
    ["dateTime", 12, "2024-01-01T24:00:00Z", "Expected an ISO 8601 timestamp"],
    ["dateTime", 12, "2024-01-01T00:00:00.12345678Z", "Expected an ISO 8601 timestamp"],
    ["dateTime", 12, "2024-01-01T00:00:00+01:00", "Expected an ISO 8601 timestamp"],
    ["byteString", 14, null, undefined],
    ["byteString", 14, "AAE=", undefined],
    ["byteString", 14, "AAE", "Expected base64 data or null"],
    ["nodeId", 16, "ns=2;s=Machine", undefined],
    ["nodeId", 16, "svr=1;i=5", "Expected an OPC UA NodeId"],
    ["expandedNodeId", 17, "svr=1;nsu=urn:x;i=5", undefined],
    ["statusCode", 18, {}, undefined],
    ["statusCode", 18, { Code: 2155085824, Symbol: "BadNotConnected" }, undefined],
    ["statusCode", 18, { Code: 4294967296 }, "Expected a StatusCode object"],
    ["statusCode", 18, 0, "Expected a StatusCode object"],
    ["qualifiedName", 19, "2:Name", undefined],
    ["qualifiedName", 19, "65536:Name", "Expected a qualified-name string or null"],
    ["localizedText", 20, { Locale: "en", Text: null }, undefined],
    ["localizedText", 20, { Text: 5 }, "Expected a LocalizedText object"],
    ["string", 11, null, undefined],
    ["string", 11, 5, "Expected text or null"],
  ])("%s (%i) %j → %s", (kind, typeKind, value, message) => {
    expect(scalarProblem(value, kind, typeKind)).toBe(message);
  });
});

describe("isNodeIdText", () => {
  it.each([
    ["i=4294967295", false, true],
    ["i=4294967296", false, false],
    ["ns=65535;i=1", false, true],
    ["ns=65536;i=1", false, false],
    ["nsu=;i=1", false, false],
    ["nsu=urn:a;s=x;y", false, true],
    ["g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", false, true],
    ["g=not-a-guid", false, false],
    ["b=AAE=", false, true],
    ["x=1", false, false],
    ["svr=4294967295;i=1", true, true],
    ["svr=4294967296;i=1", true, false],
    ["svu=srv;ns=1;i=1", true, true],
  ])("%s (expanded %s) → %s", (text, expanded, valid) => {
    expect(isNodeIdText(text, expanded)).toBe(valid);
  });
});

describe("isBase64Text", () => {
  // The long rows are the size of a 16 MiB ByteString's text, past where a repeated group gives up.
  const long = "AQID".repeat(5_600_000);
  it.each([
    ["empty", "", true],
    ["one group", "AQID", true],
    ["two padding characters", "AQ==", true],
    ["one padding character", "AQI=", true],
    ["three padding characters", "A===", false],
    ["padding inside", "AQ==AQID", false],
    ["a length that is no multiple of four", "AQIDA", false],
    ["a character outside the alphabet", "AQ-D", false],
    ["22 million characters", long, true],
    ["22 million characters with padding", long + "AQ==", true],
    ["22 million characters, one outside the alphabet", long.slice(0, -4) + "AQ-D", false],
    ["22 million characters, padding inside", "AQ==" + long, false],
  ])("%s", (_name, text, valid) => {
    expect(isBase64Text(text)).toBe(valid);
  });
});

describe("checkBase64InSteps", () => {
  // Slices of 1,001 characters over texts of about 80,000 (a cut may fall anywhere in a group):
  // every fault is put at a slice's start, its end, and the text's ends, where a cut could hide
  // it or split the padding.
  const slice = 1001;
  const body = (length: number) => "AQID".repeat(length / 4);
  const put = (text: string, at: number, what: string) => text.slice(0, at) + what + text.slice(at + what.length);
  const stepped = async (text: string) => {
    let pauses = 0;
    const valid = await checkBase64InSteps(text, async () => void (pauses += 1), slice);
    return { valid, pauses };
  };
  it.each([
    ["whole groups", body(80000), true],
    ["two padding characters", body(79996) + "AQ==", true],
    ["one padding character", body(79996) + "AQI=", true],
    ["padding where the last cut would split it", body(79076) + "AQ==", true],
    ["three padding characters", body(79996) + "A===", false],
    ["padding at a slice's end", put(body(80000), slice - 2, "=="), false],
    ["padding at a slice's start", put(body(80000), slice, "=="), false],
    ["a character outside the alphabet first", put(body(80000), 0, "-"), false],
    ["one at a slice's end", put(body(80000), slice - 1, "-"), false],
    ["one at a slice's start", put(body(80000), slice, "-"), false],
    ["one last", put(body(80000), 79999, "-"), false],
    ["a length that is no multiple of four", body(80000) + "A", false],
  ])("gives %s the verdict of a check in one piece", async (_name, text, valid) => {
    const direct = text.length % 4 === 0 && /^[A-Za-z0-9+/]*={0,2}$/.test(text);
    expect(direct).toBe(valid);
    const { valid: verdict, pauses } = await stepped(text);
    expect(verdict).toBe(valid);
    if (text.length % 4 === 0 && valid) expect(pauses).toBeGreaterThanOrEqual(Math.floor(text.length / slice));
    expect(isBase64Text(text)).toBe(valid);
  });

  it("answers a text checked before at once, and a different one of the same length by its own check", async () => {
    const text = body(80000);
    expect((await stepped(text)).valid).toBe(true);
    // Another string of the same characters, and one that differs only in its last character.
    expect(await stepped(body(40000) + body(40000))).toEqual({ valid: true, pauses: 0 });
    const other = put(body(80000), 79999, "-");
    expect(isBase64Text(other)).toBe(false);
    expect(isBase64Text(text)).toBe(true);
  });
});
