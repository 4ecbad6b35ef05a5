// Enumerations and OptionSets by their integer meaning. All bit work is done in BigInt: a
// 64-bit mask or an 8192-bit ByteString OptionSet does not fit a double.
import type { IntegerSemantic } from "./value-schema";
import { integerRange } from "./value-text";

export const maximumOptionSetBits = 8192;

export interface DecodedIntegerSemantic {
  /** The value's bits, masked to the width. */
  bits: bigint;
  /** The value as the type reads it (sign-extended when signed). */
  decimal: bigint;
  hex: string;
  selected: string[];
  unknownBits: bigint;
}

function clampWidth(bitWidth: number): number {
  return Math.min(64, Math.max(1, Math.trunc(bitWidth) || 1));
}

function mask(width: number): bigint {
  return (1n << BigInt(width)) - 1n;
}

function signExtend(bits: bigint, width: number): bigint {
  const sign = 1n << BigInt(width - 1);
  return bits & sign ? bits - (1n << BigInt(width)) : bits;
}

function hexDigits(bits: bigint, width: number, minimum = 1): string {
  return bits.toString(16).toUpperCase().padStart(Math.max(minimum, Math.ceil(width / 4)), "0");
}

interface ParsedInteger {
  value: bigint;
  hexadecimal: boolean;
}

function parseIntegerText(text: string): ParsedInteger {
  const match = /^([+-]?)(0[xX][0-9a-fA-F]+|[0-9]+)$/.exec(text.trim());
  if (!match) throw new Error("Enter a decimal or hexadecimal integer");
  const hexadecimal = /^0x/i.test(match[2]);
  const magnitude = BigInt(match[2]);
  return { value: match[1] === "-" ? -magnitude : magnitude, hexadecimal };
}

// "<Name>_<integer>" is how an enumeration value may arrive in JSON.
function enumerationTextInteger(value: string): string {
  const separator = value.lastIndexOf("_");
  return separator > 0 && /^-?[0-9]+$/.test(value.slice(separator + 1)) ? value.slice(separator + 1) : value;
}

function integerOf(value: unknown): ParsedInteger {
  if (typeof value === "number") {
    if (!Number.isSafeInteger(value)) throw new Error("Integer is outside the safe numeric range");
    return { value: BigInt(value), hexadecimal: false };
  }
  if (typeof value === "bigint") return { value, hexadecimal: false };
  if (typeof value === "string") return parseIntegerText(enumerationTextInteger(value));
  throw new Error("Enter a decimal or hexadecimal integer");
}

function optionMask(text: string): bigint | undefined {
  return /^[0-9]+$/.test(text) ? BigInt(text) : undefined;
}

export function decodeIntegerSemantic(value: unknown, semantic: IntegerSemantic): DecodedIntegerSemantic {
  const width = clampWidth(semantic.bitWidth);
  const bits = integerOf(value).value & mask(width);
  const hex = "0x" + hexDigits(bits, width);
  if (semantic.kind === "optionSet") {
    let known = 0n;
    const selected: string[] = [];
    for (const option of semantic.options) {
      const optionBits = optionMask(option.value);
      if (optionBits === undefined || optionBits === 0n) continue;
      known |= optionBits;
      if ((bits & optionBits) === optionBits) selected.push(option.name);
    }
    return { bits, decimal: bits, hex, selected, unknownBits: bits & ~known };
  }
  const decimal = semantic.signed ? signExtend(bits, width) : bits;
  const option = semantic.options.find((entry) => {
    try {
      return BigInt(entry.value) === decimal;
    } catch {
      return false;
    }
  });
  return { bits, decimal, hex, selected: option ? [option.name] : [], unknownBits: 0n };
}

export function integerSemanticText(value: unknown, semantic: IntegerSemantic): string {
  const decoded = decodeIntegerSemantic(value, semantic);
  const width = clampWidth(semantic.bitWidth);
  if (semantic.kind === "enumeration") return `${decoded.selected[0] ?? "Unknown"} (${decoded.decimal})`;
  let text = decoded.selected.length > 0 ? decoded.selected.join(", ") : "None";
  if (decoded.unknownBits !== 0n) text += " + unknown 0x" + hexDigits(decoded.unknownBits, width);
  return text + " · " + decoded.hex;
}

// A text value stays a text; a number stays a number while a double holds it exactly.
function stored(result: bigint, original: unknown): number | string {
  if (typeof original === "string") return result.toString();
  return result >= BigInt(Number.MIN_SAFE_INTEGER) && result <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(result) : result.toString();
}

function fitted(value: bigint, semantic: IntegerSemantic, width: number): bigint {
  const bits = value & mask(width);
  return semantic.signed ? signExtend(bits, width) : bits;
}

/** Sets the value from typed text, refusing what the type's width cannot hold. */
export function setIntegerSemanticText(text: string, original: unknown, semantic: IntegerSemantic): number | string {
  const width = clampWidth(semantic.bitWidth);
  const parsed = parseIntegerText(text);
  const { min, max } = integerRange(width, semantic.signed);
  const rawPattern = semantic.signed && parsed.hexadecimal && parsed.value >= 0n && parsed.value <= mask(width);
  if (!rawPattern && (parsed.value < min || parsed.value > max)) {
    throw new Error(`Value must fit in ${semantic.signed ? "a signed" : "an unsigned"} ${width}-bit integer`);
  }
  return stored(fitted(parsed.value, semantic, width), original);
}

export function toggleIntegerBits(value: unknown, bitMask: string, on: boolean, semantic: IntegerSemantic): number | string {
  const width = clampWidth(semantic.bitWidth);
  const current = integerOf(value).value & mask(width);
  const change = BigInt(bitMask) & mask(width);
  return stored(fitted(on ? current | change : current & ~change, semantic, width), value);
}

/** Chooses an enumeration value; the width masks it, no range check applies. */
export function setEnumerationValue(text: string, original: unknown, semantic: IntegerSemantic): number | string {
  const width = clampWidth(semantic.bitWidth);
  return stored(fitted(parseIntegerText(text).value, semantic, width), original);
}

// ---- OptionSets ---------------------------------------------------------------------------

export interface ParsedOptionSet {
  bits: bigint;
  validBits: bigint;
  width: number;
  structured: boolean;
  unknownBits: bigint;
  hex: string;
  validHex: string;
  isSet(mask: bigint): boolean;
  isValid(mask: bigint): boolean;
}

const base64Pattern = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

// The bytes a Base64 text of whole quartets stands for, counted from its length and padding:
// decoding a 16 MiB ByteString only to count it was a 90 ms task.
export function base64ByteCount(text: string): number {
  return Math.floor((text.length * 3) / 4) - (text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  // Slices keep String.fromCharCode's argument list short for large values.
  for (let offset = 0; offset < bytes.length; offset += 8192) {
    binary += String.fromCharCode(...bytes.subarray(offset, offset + 8192));
  }
  return btoa(binary);
}

function littleEndianBits(bytes: Uint8Array): bigint {
  let bits = 0n;
  for (let index = bytes.length - 1; index >= 0; index -= 1) bits = (bits << 8n) | BigInt(bytes[index]);
  return bits;
}

function littleEndianBytes(bits: bigint, length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  let rest = bits;
  for (let index = 0; index < length; index += 1) {
    bytes[index] = Number(rest & 0xffn);
    rest >>= 8n;
  }
  return bytes;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function optionSetBody(value: Record<string, unknown>): Record<string, unknown> {
  return isObject(value.UaBody) ? value.UaBody : value;
}

function decodeMember(member: unknown): Uint8Array {
  if (member === null || member === undefined) return new Uint8Array(0);
  if (typeof member !== "string" || !base64Pattern.test(member)) throw new Error("Invalid OptionSet ByteString");
  return base64ToBytes(member);
}

export function parseOptionSet(value: unknown, semantic: IntegerSemantic | undefined): ParsedOptionSet {
  if (!semantic || semantic.kind !== "optionSet") throw new Error("Expected an OptionSet descriptor");
  let bits: bigint;
  let validBits: bigint;
  let width: number;
  const structured = semantic.storage === "byteString";
  if (structured) {
    if (!isObject(value)) throw new Error("Expected an OptionSet structure");
    const body = optionSetBody(value);
    const valueBytes = decodeMember(body.Value);
    const validBytes = decodeMember(body.ValidBits);
    if (valueBytes.length !== validBytes.length) throw new Error("Value and ValidBits must have the same byte length");
    if (valueBytes.length > 0 && valueBytes.length * 8 < semantic.bitWidth) {
      throw new Error("OptionSet is shorter than its declared length");
    }
    width = Math.max(valueBytes.length * 8, semantic.bitWidth);
    if (width > maximumOptionSetBits) throw new Error("OptionSet exceeds the 8192-bit editor limit");
    bits = littleEndianBits(valueBytes);
    validBits = littleEndianBits(validBytes);
  } else {
    if (!Number.isInteger(semantic.bitWidth) || semantic.bitWidth < 1 || semantic.bitWidth > 64) {
      throw new Error("Invalid integer OptionSet width");
    }
    width = semantic.bitWidth;
    const parsed = integerOf(value).value;
    const { min, max } = integerRange(width, semantic.signed);
    if (parsed < min || parsed > max) {
      throw new Error(`Value must fit in ${semantic.signed ? "a signed" : "an unsigned"} ${width}-bit integer`);
    }
    bits = parsed & mask(width);
    validBits = mask(width);
  }
  let known = 0n;
  for (const option of semantic.options) {
    const optionBits = optionMask(option.value);
    if (optionBits === undefined) throw new Error("Invalid OptionSet option mask");
    if (optionBits === 0n || optionBits > mask(width)) throw new Error("Option mask is outside the datatype width");
    known |= optionBits;
  }
  const hexOf = (pattern: bigint) => "0x" + hexDigits(pattern, width, 2);
  return {
    bits,
    validBits,
    width,
    structured,
    unknownBits: bits & ~known,
    hex: hexOf(bits),
    validHex: hexOf(validBits),
    isSet: (optionBits) => (bits & optionBits) === optionBits,
    isValid: (optionBits) => (validBits & optionBits) === optionBits,
  };
}

export function optionSetText(value: unknown, semantic: IntegerSemantic): string {
  let parsed: ParsedOptionSet;
  try {
    parsed = parseOptionSet(value, semantic);
  } catch (error) {
    return "Invalid OptionSet: " + (error instanceof Error ? error.message : String(error));
  }
  const names = semantic.options
    .filter((option) => {
      const optionBits = BigInt(option.value);
      return parsed.isSet(optionBits) && parsed.isValid(optionBits);
    })
    .map((option) => option.name);
  let text = names.length > 0 ? names.join(", ") : "None";
  if (parsed.unknownBits !== 0n) text += " + unknown 0x" + hexDigits(parsed.unknownBits, parsed.width);
  text += " · " + parsed.hex;
  if (parsed.structured) text += " · ValidBits " + parsed.validHex;
  return text;
}

function writeOptionSetBits(
  value: unknown,
  semantic: IntegerSemantic,
  parsed: ParsedOptionSet,
  bits: bigint,
  validBits: boolean,
): unknown {
  if (!parsed.structured) return stored(fitted(bits, semantic, parsed.width), value);
  const length = Math.ceil(parsed.width / 8);
  const source = value as Record<string, unknown>;
  const wrapped = isObject(source.UaBody);
  const body = { ...optionSetBody(source) };
  const member = validBits ? "ValidBits" : "Value";
  const other = validBits ? "Value" : "ValidBits";
  body[member] = bytesToBase64(littleEndianBytes(bits, length));
  const otherBytes = decodeMember(body[other]);
  if (otherBytes.length !== length) {
    const otherBits = validBits ? parsed.bits : parsed.validBits;
    body[other] = bytesToBase64(littleEndianBytes(otherBits, length));
  }
  return wrapped ? { ...source, UaBody: body } : { ...source, ...body };
}

export function setOptionSetHex(text: string, value: unknown, semantic: IntegerSemantic, validBits = false): unknown {
  const parsed = parseOptionSet(value, semantic);
  const match = /^(?:0[xX])?([0-9a-fA-F]+)$/.exec(text.trim());
  if (!match) throw new Error("Enter a hexadecimal value, for example 0x01");
  const bits = BigInt("0x" + match[1]);
  if (bits >= 1n << BigInt(parsed.width)) throw new Error(`Value must fit in ${parsed.width} bits`);
  return writeOptionSetBits(value, semantic, parsed, bits, validBits);
}

export function toggleOptionSetBit(
  value: unknown,
  semantic: IntegerSemantic,
  optionMaskText: string,
  on: boolean,
  validBits = false,
): unknown {
  const parsed = parseOptionSet(value, semantic);
  const change = BigInt(optionMaskText);
  const current = validBits ? parsed.validBits : parsed.bits;
  return writeOptionSetBits(value, semantic, parsed, on ? current | change : current & ~change, validBits);
}
