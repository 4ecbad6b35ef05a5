// Status codes as the user reads them: a name for every code the servers send, the text form
// "Name (0x........)", and the decomposition shown where a code is inspected bit by bit. The
// native side sends a symbol with the codes it knows; the page names the rest from this table,
// the standard's codes as generated into status-code-rows.ts.
import { hex8 } from "./opcua-text";
import { statusCodeRows } from "./status-code-rows";

export interface StatusCodeRow {
  readonly name: string;
  readonly code: number;
  readonly description: string;
}

/** A status code as it arrives on the page: a number, or an object without `Code` for Good. */
export type StatusCodeValue = number | { readonly Code?: number; readonly Symbol?: string };

export interface StatusCodeObject {
  Code?: number;
  Symbol?: string;
}

export type StatusSeverity = "Good" | "Uncertain" | "Bad";

export const statusCodeTable: readonly StatusCodeRow[] = Object.freeze(
  statusCodeRows.map(([name, code, description]) => Object.freeze({ name, code, description })),
);

// Built by the first lookup, not while the window's first load is evaluated.
let rowsByCode: ReadonlyMap<number, StatusCodeRow> | undefined;

export function lookupStatusCode(code: number): StatusCodeRow | undefined {
  rowsByCode ??= new Map(statusCodeTable.map((row) => [row.code, row]));
  return rowsByCode.get((code & 0xffff0000) >>> 0);
}

export function statusCodeOf(value: StatusCodeValue | null | undefined): number {
  if (typeof value === "number") return value >>> 0;
  if (value !== null && typeof value === "object" && typeof value.Code === "number") return value.Code >>> 0;
  return 0;
}

export function makeStatusCode(code: number, symbol?: string): StatusCodeObject {
  const status: StatusCodeObject = {};
  const unsigned = code >>> 0;
  if (unsigned !== 0) status.Code = unsigned;
  if (symbol !== undefined) status.Symbol = symbol;
  return status;
}

function symbolOf(value: StatusCodeValue | null | undefined): string | undefined {
  if (value === null || typeof value !== "object") return undefined;
  return typeof value.Symbol === "string" && value.Symbol !== "" ? value.Symbol : undefined;
}

export function statusCodeName(value: StatusCodeValue | null | undefined): string {
  return symbolOf(value) ?? lookupStatusCode(statusCodeOf(value))?.name ?? "Unknown";
}

/** "BadTimeout (0x800A0000)": the name and the full code, info bits included. */
export function formatStatusCode(value: StatusCodeValue | null | undefined): string {
  return `${statusCodeName(value)} (${hex8(statusCodeOf(value))})`;
}

export function formatStatusCodeNumber(code: number, symbol?: string): string {
  return formatStatusCode(makeStatusCode(code, symbol));
}

/**
 * The status text followed by a sentence on what the code means: `sentences` (keyed by the
 * upper 16 bits) where the standard's own description would mislead or say too little for the
 * request at hand, else that description. A name the server sent that is not the code's own
 * leaves the meaning open, and a code without a description gets no sentence.
 */
export function explainStatusCode(code: number, name?: string, sentences?: ReadonlyMap<number, string>): string {
  const unsigned = code >>> 0;
  const row = lookupStatusCode(unsigned);
  const sentence = name === undefined || name === row?.name ? (sentences?.get((unsigned & 0xffff0000) >>> 0) ?? row?.description) : undefined;
  const status = formatStatusCodeNumber(unsigned, name);
  return sentence ? `${status}. ${sentence}` : status;
}

// BadSecureChannelClosed and BadConnectionClosed: the connection went while a request was on
// its way, so it may have reached the server and been carried out.
const cutOffStatuses: readonly number[] = [0x80860000, 0x80ae0000];

/** Whether the status says the lost connection cut a request off (its outcome is unknown). */
export function isCutOffStatus(code: number): boolean {
  return cutOffStatuses.includes((code & 0xffff0000) >>> 0);
}

const cutOffOpening = "The connection closed before the server answered; ";

/** The sentence on a request cut off by the lost connection; `outcome` says what may have happened. */
export function cutOffSentence(outcome: string): string {
  return `${cutOffOpening}${outcome}.`;
}

/** The cut-off sentence for each cut-off status, for the sentence maps of explainStatusCode. */
export function cutOffSentences(outcome: string): [number, string][] {
  return cutOffStatuses.map((code) => [code, cutOffSentence(outcome)]);
}

/** Whether a message ends with a cut-off sentence. */
export function endsCutOff(message: string | undefined): boolean {
  if (message === undefined) return false;
  const at = message.lastIndexOf(cutOffOpening);
  return at >= 0 && message.indexOf(".", at + cutOffOpening.length) === message.length - 1;
}

// A symbol names the upper 16 bits; it survives a change of the lower bits only, and only when
// the table cannot name the new code itself.
export function renameStatusCode(value: StatusCodeValue | null | undefined, code: number): StatusCodeObject {
  const named = lookupStatusCode(code)?.name;
  if (named !== undefined) return makeStatusCode(code, named);
  const symbol = symbolOf(value);
  const sameUpper = ((statusCodeOf(value) ^ code) & 0xffff0000) === 0;
  return makeStatusCode(code, symbol !== undefined && sameUpper ? symbol : undefined);
}

export function mergeStatusCodeBits(value: number, mask: number, bits: number): number {
  return ((value & ~mask) | (bits & mask)) >>> 0;
}

/** Replaces severity and sub-code, keeping the flags and info bits. */
export function replaceStatusCodeUpperBits(value: number, bits: number): number {
  return mergeStatusCodeBits(value, 0xffff0000, bits);
}

const statusCodeText = /^[0-9a-fA-F]{1,8}$/;

export function parseStatusCodeText(text: string): number | undefined {
  const trimmed = text.trim();
  const digits = /^0x/i.test(trimmed) ? trimmed.slice(2) : trimmed;
  return statusCodeText.test(digits) ? Number.parseInt(digits, 16) >>> 0 : undefined;
}

export function statusSeverity(code: number): StatusSeverity {
  const severity = (code >>> 30) & 3;
  return severity === 0 ? "Good" : severity === 1 ? "Uncertain" : "Bad";
}

export type StatusInfoType = "None" | "DataValue" | "Reserved";
export type StatusLimit = "None" | "Low" | "High" | "Constant" | "Not applicable";
export type StatusHistorianOrigin = "Raw" | "Calculated" | "Interpolated" | "Reserved" | "Not applicable";

export interface StatusCodeDescription {
  severity: StatusSeverity;
  subCode: string;
  structureChanged: boolean;
  semanticsChanged: boolean;
  infoType: StatusInfoType;
  infoBits: string;
  limit: StatusLimit;
  overflow: boolean;
  partial: boolean;
  extraData: boolean;
  multiValue: boolean;
  historianOrigin: StatusHistorianOrigin;
  reservedBits: string;
}

const reservedBitsAlways = 0x30003000;
const reservedDataValueBits = 0x00000060;
const limits: readonly StatusLimit[] = ["None", "Low", "High", "Constant"];
const historianOrigins: readonly StatusHistorianOrigin[] = ["Raw", "Calculated", "Interpolated", "Reserved"];

function hex3(value: number): string {
  return "0x" + value.toString(16).toUpperCase().padStart(3, "0");
}

function infoTypeBits(code: number): number {
  return (code >>> 10) & 3;
}

export function describeStatusCode(code: number): StatusCodeDescription {
  const unsigned = code >>> 0;
  const type = infoTypeBits(unsigned);
  const dataValue = type === 1;
  const reserved = unsigned & (reservedBitsAlways | (dataValue ? reservedDataValueBits : 0));
  return {
    severity: statusSeverity(unsigned),
    subCode: hex3((unsigned >>> 16) & 0xfff),
    structureChanged: (unsigned & 0x8000) !== 0,
    semanticsChanged: (unsigned & 0x4000) !== 0,
    infoType: type === 0 ? "None" : dataValue ? "DataValue" : "Reserved",
    infoBits: hex3(unsigned & 0x3ff),
    limit: dataValue ? limits[(unsigned >>> 8) & 3]! : "Not applicable",
    overflow: dataValue && (unsigned & 0x80) !== 0,
    partial: dataValue && (unsigned & 0x04) !== 0,
    extraData: dataValue && (unsigned & 0x08) !== 0,
    multiValue: dataValue && (unsigned & 0x10) !== 0,
    historianOrigin: dataValue ? historianOrigins[unsigned & 3]! : "Not applicable",
    reservedBits: hex8(reserved),
  };
}

export function statusCodeWarnings(code: number): string[] {
  const unsigned = code >>> 0;
  const type = infoTypeBits(unsigned);
  const warnings: string[] = [];
  if (unsigned >>> 30 === 3) warnings.push("Severity 3 is reserved and is treated as Bad.");
  if ((unsigned & reservedBitsAlways) !== 0) warnings.push("Reserved bits are set.");
  if (type >= 2) warnings.push("This InfoType is reserved; information bits have no defined meaning.");
  if (type === 0 && (unsigned & 0x3ff) !== 0) warnings.push("Information bits are set while InfoType is None.");
  if (type === 1 && (unsigned & reservedDataValueBits) !== 0) {
    warnings.push("Reserved DataValue information bits are set.");
  }
  if (type === 1 && (unsigned & 3) === 3) warnings.push("Historian origin 3 is reserved.");
  return warnings;
}

// The search text of each row is built once, by the first search. Underscores are dropped from the query so that
// "bad_timeout", as the constant is spelled in code, finds BadTimeout; they are dropped from the
// row text too, or the names that contain one (GoodEdited_DependentValueChanged) could never be
// found by their own spelling.
let searchTexts: readonly string[] | undefined;

export function searchStatusCodes(query: string): StatusCodeRow[] {
  const words = query.toLowerCase().replaceAll("_", "").trim().split(/\s+/).filter((word) => word !== "");
  const texts = (searchTexts ??= statusCodeTable.map((row) =>
    `${row.name} ${hex8(row.code)} ${row.code} ${row.description}`.toLowerCase().replaceAll("_", ""),
  ));
  return statusCodeTable.filter((_row, index) => words.every((word) => texts[index]!.includes(word)));
}
