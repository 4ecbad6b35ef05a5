import { describe, expect, it } from "vitest";
import {
  base64ByteCount,
  base64ToBytes,
  decodeIntegerSemantic,
  integerSemanticText,
  optionSetText,
  parseOptionSet,
  setEnumerationValue,
  setIntegerSemanticText,
  setOptionSetHex,
  toggleIntegerBits,
  toggleOptionSetBit,
} from "./integer-semantic";
import type { IntegerSemantic } from "./value-schema";

const flags8: IntegerSemantic = {
  kind: "optionSet",
  name: "Flags",
  bitWidth: 8,
  signed: false,
  storage: "integer",
  options: [
    { name: "Ready", value: "1" },
    { name: "Busy", value: "2" },
  ],
};

const mask64: IntegerSemantic = {
  kind: "optionSet",
  name: "Wide",
  bitWidth: 64,
  signed: false,
  storage: "integer",
  options: [{ name: "Top", value: "9223372036854775808" }],
};

const structured: IntegerSemantic = {
  kind: "optionSet",
  name: "Access",
  bitWidth: 16,
  signed: false,
  storage: "byteString",
  options: [
    { name: "Read", value: "1" },
    { name: "Write", value: "256" },
  ],
};

const level: IntegerSemantic = {
  kind: "enumeration",
  name: "Level",
  bitWidth: 8,
  signed: true,
  options: [
    { name: "Low", value: "-1" },
    { name: "High", value: "1" },
  ],
};

describe("formatting integer meanings", () => {
  it.each([
    [7, flags8, "Ready, Busy + unknown 0x04 · 0x07"],
    [0, flags8, "None · 0x00"],
    ["9223372036854775808", mask64, "Top · 0x8000000000000000"],
    [255, level, "Low (-1)"],
    ["High_1", level, "High (1)"],
    [5, level, "Unknown (5)"],
  ])("%j as %s", (value, semantic, expected) => {
    expect(integerSemanticText(value, semantic)).toBe(expected);
  });

  it.each([
    [1.5, "Integer is outside the safe numeric range"],
    ["abc", "Enter a decimal or hexadecimal integer"],
  ])("refuses %j", (value, message) => {
    expect(() => decodeIntegerSemantic(value, flags8)).toThrow(message);
  });
});

describe("entering integer meanings", () => {
  it.each([
    ["0xFF", 0, level, -1],
    ["-128", 0, level, -128],
    ["127", "0", level, "127"],
    ["255", 0, flags8, 255],
    ["18446744073709551615", 0, mask64, "18446744073709551615"],
  ])("%s over %j", (text, original, semantic, expected) => {
    expect(setIntegerSemanticText(text, original, semantic)).toStrictEqual(expected);
  });

  it.each([
    ["128", level, "Value must fit in a signed 8-bit integer"],
    ["0x100", level, "Value must fit in a signed 8-bit integer"],
    ["256", flags8, "Value must fit in an unsigned 8-bit integer"],
    ["-1", flags8, "Value must fit in an unsigned 8-bit integer"],
  ])("refuses %s for %s", (text, semantic, message) => {
    expect(() => setIntegerSemanticText(text, 0, semantic)).toThrow(message);
  });

  it("masks enumerations without a range check and toggles bits exactly at 64 bits", () => {
    expect(setEnumerationValue("0x1FF", 0, level)).toBe(-1);
    expect(toggleIntegerBits(0, "9223372036854775808", true, mask64)).toBe("9223372036854775808");
    expect(toggleIntegerBits("9223372036854775809", "1", false, mask64)).toBe("9223372036854775808");
  });
});

describe("OptionSet values", () => {
  it.each([
    [{ Value: "AQ==", ValidBits: "AQA=" }, "Value and ValidBits must have the same byte length"],
    [{ Value: "AQ==", ValidBits: "AQ==" }, "OptionSet is shorter than its declared length"],
    [{ Value: "not base64", ValidBits: null }, "Invalid OptionSet ByteString"],
    [5, "Expected an OptionSet structure"],
  ])("refuses %j", (value, message) => {
    expect(() => parseOptionSet(value, structured)).toThrow(message);
  });

  it.each([
    [{ ...flags8, bitWidth: 65 }, 0, "Invalid integer OptionSet width"],
    [{ ...flags8, options: [{ name: "Bad", value: "0x1" }] }, 0, "Invalid OptionSet option mask"],
    [{ ...flags8, options: [{ name: "Bad", value: "256" }] }, 0, "Option mask is outside the datatype width"],
    [{ ...structured, bitWidth: 8200 }, { Value: null, ValidBits: null }, "OptionSet exceeds the 8192-bit editor limit"],
    [{ ...level }, 0, "Expected an OptionSet descriptor"],
  ])("refuses the descriptor %#", (semantic, value, message) => {
    expect(() => parseOptionSet(value, semantic as IntegerSemantic)).toThrow(message);
  });

  it("reads little-endian bytes and writes both members at the same length", () => {
    const value = { UaBody: { Value: "AQE=", ValidBits: "AQA=" } };
    expect(optionSetText(value, structured)).toBe("Read · 0x0101 · ValidBits 0x0001");
    const written = setOptionSetHex("0x0100", value, structured, true) as { UaBody: Record<string, string> };
    expect(written.UaBody).toEqual({ Value: "AQE=", ValidBits: "AAE=" });
    const grown = toggleOptionSetBit({ Value: null, ValidBits: null }, structured, "256", true) as Record<string, string>;
    expect(grown).toEqual({ Value: "AAE=", ValidBits: "AAA=" });
  });

  it.each([
    ["xyz", "Enter a hexadecimal value, for example 0x01"],
    ["0x100", "Value must fit in 8 bits"],
  ])("refuses the hex text %s", (text, message) => {
    expect(() => setOptionSetHex(text, 0, flags8)).toThrow(message);
  });

  it("toggles an integer OptionSet bit", () => {
    expect(toggleOptionSetBit(1, flags8, "2", true)).toBe(3);
    expect(optionSetText(3, flags8)).toBe("Ready, Busy · 0x03");
    expect(optionSetText({}, structured)).toBe("None · 0x0000 · ValidBits 0x0000");
    expect(optionSetText({ Value: "AQ==", ValidBits: "AQA=" }, structured)).toBe(
      "Invalid OptionSet: Value and ValidBits must have the same byte length",
    );
  });
});

describe("the byte count of a Base64 text", () => {
  it.each([
    [0, ""],
    [1, "AA=="],
    [2, "AAE="],
    [3, "AAEC"],
    [4, "AAECAw=="],
    [1000, btoa("x".repeat(1000))],
    [1001, btoa("x".repeat(1001))],
    [1002, btoa("x".repeat(1002))],
  ])("a text of %i bytes counts as the bytes it decodes to", (bytes, text) => {
    expect(base64ByteCount(text)).toBe(bytes);
    expect(base64ToBytes(text).length).toBe(bytes);
  });
});
