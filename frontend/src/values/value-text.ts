// The text forms of scalar values: what a user may type for each built-in type and the exact
// checks a value must pass before it is sent. 64-bit integers stay decimal strings throughout;
// a double cannot hold them.

export const integerTypeKinds: Readonly<Record<number, { bits: number; signed: boolean }>> = {
  1: { bits: 8, signed: true },
  2: { bits: 8, signed: false },
  3: { bits: 16, signed: true },
  4: { bits: 16, signed: false },
  5: { bits: 32, signed: true },
  6: { bits: 32, signed: false },
  7: { bits: 64, signed: true },
  8: { bits: 64, signed: false },
};

export function integerRange(bits: number, signed: boolean): { min: bigint; max: bigint } {
  const width = BigInt(bits);
  return signed
    ? { min: -(1n << (width - 1n)), max: (1n << (width - 1n)) - 1n }
    : { min: 0n, max: (1n << width) - 1n };
}

/**
 * For a Double or an integer type up to 32 bits, a test that a value passes the type's check
 * without any text: true for a finite number in the type's range, where `scalarProblem` would
 * find no problem either. False says nothing; such a value takes the full check. The element
 * loop of a million numbers runs this instead of the full check.
 */
export function plainNumberTest(typeKind: number): ((value: unknown) => boolean) | undefined {
  if (typeKind === 10) return (value) => typeof value === "number" && Number.isFinite(value);
  const integer = integerTypeKinds[typeKind];
  if (!integer || integer.bits > 32) return undefined;
  const range = integerRange(integer.bits, integer.signed);
  const min = Number(range.min);
  const max = Number(range.max);
  return (value) => typeof value === "number" && Number.isInteger(value) && value >= min && value <= max;
}

const integerText = /^-?[0-9]+$/;
const decimalText = /^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/;
const floatSpecials = new Set(["NaN", "Infinity", "-Infinity"]);

/** A parsed number: a JS number, or a decimal string for 64-bit integers and float specials. */
export type NumericValue = number | string;

/** Parses what a user typed for a numeric type; throws the reason shown under the field. */
export function parseNumericText(text: string, typeKind: number): NumericValue | string {
  const integer = integerTypeKinds[typeKind];
  if (integer) {
    const trimmed = text.trim();
    if (!integerText.test(trimmed)) throw new Error("Enter an integer");
    const parsed = BigInt(trimmed);
    if (!integer.signed && parsed < 0n) throw new Error("Enter an unsigned integer");
    const { min, max } = integerRange(integer.bits, integer.signed);
    if (parsed < min || parsed > max) throw new Error("Integer is out of range");
    return integer.bits === 64 ? parsed.toString() : Number(parsed);
  }
  if (typeKind === 9 || typeKind === 10 || typeKind === 25) {
    const trimmed = text.trim();
    if (typeKind !== 25 && floatSpecials.has(trimmed)) return trimmed;
    if (!decimalText.test(trimmed)) throw new Error("Enter a number");
    const parsed = Number(trimmed);
    if (!Number.isFinite(parsed)) throw new Error("Number is out of range");
    if (typeKind === 9 && !Number.isFinite(Math.fround(parsed))) throw new Error("Number is out of range");
    return parsed;
  }
  return text;
}

// ---- Text forms ---------------------------------------------------------------------------

const guidText = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const base64Text = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
const timestampText = /^([0-9]{4,})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.[0-9]{1,7})?Z$/;

export function isGuidText(text: string): boolean {
  return guidText.test(text);
}

// Checked without a repeated group: the engine gives up on a group repeated for millions of
// characters (a 16 MiB ByteString is 22 million) and the text would be called invalid.
const base64Characters = /^[A-Za-z0-9+/]*={0,2}$/;
const base64Body = /^[A-Za-z0-9+/]*$/;
const largeBase64Characters = 65536;

// Checking a 16 MiB ByteString's text holds one task for most of a tenth of a second, and an
// editor checks its value in every render that changes it: the verdicts of the last few long
// texts are kept. A text is found again by comparison, which for the same string is at once.
const rememberedVerdicts: { text: string; valid: boolean }[] = [];
const rememberedTexts = 2;

function remember(text: string, valid: boolean): boolean {
  rememberedVerdicts.unshift({ text, valid });
  rememberedVerdicts.length = Math.min(rememberedVerdicts.length, rememberedTexts);
  return valid;
}

function rememberedVerdict(text: string): boolean | undefined {
  return rememberedVerdicts.find((entry) => entry.text.length === text.length && entry.text === text)?.valid;
}

export function isBase64Text(text: string): boolean {
  if (text.length % 4 !== 0) return false;
  if (text.length < largeBase64Characters) return base64Text.test(text);
  return rememberedVerdict(text) ?? remember(text, base64Characters.test(text));
}

/** The characters of a long text checked in one step of `checkBase64InSteps`. */
export const base64CheckSliceCharacters = 2 << 20;

/**
 * Checks a long text as `isBase64Text` does, a slice at a time with `pause()` awaited before
 * each, and keeps the verdict for `isBase64Text`: an editor opening a large ByteString then
 * finds it checked and draws without holding the window for it.
 */
export async function checkBase64InSteps(text: string, pause: () => Promise<void>, sliceCharacters = base64CheckSliceCharacters): Promise<boolean> {
  if (text.length % 4 !== 0 || text.length < largeBase64Characters) return isBase64Text(text);
  const known = rememberedVerdict(text);
  if (known !== undefined) return known;
  let valid = true;
  for (let from = 0; valid && from < text.length; ) {
    await pause();
    let to = Math.min(from + sliceCharacters, text.length);
    // The padding is only allowed at the very end, so the last slice holds all of it.
    if (text.length - to < 2) to = text.length;
    valid = (to === text.length ? base64Characters : base64Body).test(text.slice(from, to));
    from = to;
  }
  return remember(text, valid);
}

function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

export function isTimestampText(text: string): boolean {
  const match = timestampText.exec(text);
  if (!match) return false;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number);
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
  return hour <= 23 && minute <= 59 && second <= 59;
}

function isUInt32Decimal(text: string): boolean {
  return /^[0-9]+$/.test(text) && BigInt(text) <= 4294967295n;
}

/** NodeId text, or ExpandedNodeId text with `expanded`. */
export function isNodeIdText(text: string, expanded = false): boolean {
  let rest = text;
  if (expanded) {
    const server = /^svr=([0-9]+);/.exec(rest);
    const serverUri = /^svu=([^;]+);/.exec(rest);
    if (server) {
      if (!isUInt32Decimal(server[1])) return false;
      rest = rest.slice(server[0].length);
    } else if (serverUri) {
      rest = rest.slice(serverUri[0].length);
    }
  }
  const namespace = /^ns=([0-9]+);/.exec(rest);
  if (namespace) {
    if (Number(namespace[1]) > 65535 || namespace[1].length > 5) return false;
    rest = rest.slice(namespace[0].length);
  } else if (rest.startsWith("nsu=")) {
    const end = rest.indexOf(";");
    if (end <= 4) return false;
    rest = rest.slice(end + 1);
  }
  if (rest.startsWith("i=")) return isUInt32Decimal(rest.slice(2));
  if (rest.startsWith("s=")) return true;
  if (rest.startsWith("g=")) return isGuidText(rest.slice(2));
  if (rest.startsWith("b=")) return isBase64Text(rest.slice(2));
  return false;
}

/** "<digits>:<name>" names a namespace; any other text is a name in namespace 0. */
export function parseQualifiedNameText(text: string): { namespaceIndex: number; name: string } {
  const match = /^([0-9]+):(.*)$/s.exec(text);
  if (!match) return { namespaceIndex: 0, name: text };
  return { namespaceIndex: Number(match[1]), name: match[2] };
}

const int32Min = -2147483648;
const int32Max = 2147483647;

/** The integer of an enumeration value: a safe Int32, or "<Name>_<integer>". */
export function enumerationInteger(value: unknown): number | undefined {
  if (typeof value === "number") {
    return Number.isSafeInteger(value) && value >= int32Min && value <= int32Max ? value : undefined;
  }
  if (typeof value !== "string") return undefined;
  const separator = value.lastIndexOf("_");
  if (separator <= 0) return undefined;
  const digits = value.slice(separator + 1);
  if (!integerText.test(digits)) return undefined;
  const parsed = Number(digits);
  return parsed >= int32Min && parsed <= int32Max ? parsed : undefined;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** The reason a scalar does not fit its kind, or undefined when it does. */
export function scalarProblem(value: unknown, kind: string, typeKind: number): string | undefined {
  switch (kind) {
    case "boolean":
      return typeof value === "boolean" ? undefined : "Expected Boolean";
    case "number":
      return numberProblem(value, typeKind);
    case "enum":
      return enumerationInteger(value) === undefined ? "Expected an Int32 enumeration integer" : undefined;
    case "guid":
      return typeof value === "string" && isGuidText(value) ? undefined : "Expected a GUID";
    case "dateTime":
      return typeof value === "string" && isTimestampText(value) ? undefined : "Expected an ISO 8601 timestamp";
    case "byteString":
      return value === null || (typeof value === "string" && isBase64Text(value)) ? undefined : "Expected base64 data or null";
    case "nodeId":
      return typeof value === "string" && isNodeIdText(value) ? undefined : "Expected an OPC UA NodeId";
    case "expandedNodeId":
      return typeof value === "string" && isNodeIdText(value, true) ? undefined : "Expected an OPC UA ExpandedNodeId";
    case "statusCode": {
      if (!isObject(value)) return "Expected a StatusCode object";
      const code = value.Code;
      const ok = code === undefined || (typeof code === "number" && Number.isInteger(code) && code >= 0 && code <= 4294967295);
      return ok ? undefined : "Expected a StatusCode object";
    }
    case "qualifiedName":
      return value === null || (typeof value === "string" && parseQualifiedNameText(value).namespaceIndex <= 65535)
        ? undefined
        : "Expected a qualified-name string or null";
    case "localizedText": {
      if (value === null) return undefined;
      const textMember = (member: unknown) => member === undefined || member === null || typeof member === "string";
      return isObject(value) && textMember(value.Locale) && textMember(value.Text) ? undefined : "Expected a LocalizedText object";
    }
    case "string":
    case "xmlElement":
      return value === null || typeof value === "string" ? undefined : "Expected text or null";
    default:
      return undefined;
  }
}

function numberProblem(value: unknown, typeKind: number): string | undefined {
  if (typeof value !== "number" && typeof value !== "string") return "Incorrect numeric representation";
  const is64 = typeKind === 7 || typeKind === 8;
  const isFloat = typeKind === 9 || typeKind === 10;
  if (typeof value === "string" && !is64 && !(isFloat && floatSpecials.has(value))) return "Incorrect numeric representation";
  if (typeof value === "number" && is64) return "Incorrect numeric representation";
  if (typeof value === "number" && !Number.isFinite(value)) return "Incorrect numeric representation";
  // The common cases need no round trip through the text: every finite number is a Double,
  // and an integer within its type's range is what its text parses to.
  if (typeof value === "number") {
    if (typeKind === 10) return undefined;
    const integer = integerTypeKinds[typeKind];
    if (integer && Number.isSafeInteger(value)) {
      const { min, max } = integerRange(integer.bits, integer.signed);
      if (BigInt(value) >= min && BigInt(value) <= max) return undefined;
    }
  }
  try {
    const parsed = parseNumericText(String(value), typeKind);
    return parsed === value || (typeof value === "number" && Number(parsed) === value)
      ? undefined
      : "Incorrect numeric representation";
  } catch (error) {
    return String(error);
  }
}
