// The clipboard for encoded values. Inside the desktop program, binary data and text go through
// the window controller (GTK's clipboard holds bytes the browser clipboard cannot, and WebKit
// lets a page read only text that one of its own pages copied); a plain browser uses its own
// clipboard API.
import { maximumWindowEnvelopeBytes, windowEnvelopeLength } from "../shared/window-envelope";
import { base64ToBytes, bytesToBase64 } from "./integer-semantic";

export const binaryClipboardTimeoutMilliseconds = 5000;

type Action = "write" | "read" | "writeText" | "readText" | "copyValue" | "holdRead" | "holdReadText";

interface Answer {
  base64: string;
  token?: string;
  size?: number;
  characters?: number;
}

interface Waiting {
  action: Action;
  resolve(answer: Answer): void;
  reject(error: Error): void;
  failure?: (status: number) => string;
  timer: ReturnType<typeof setTimeout>;
}

interface ClipboardGlobals {
  xqPlatform?: unknown;
  xqWindow?: { postMessage(message: unknown): void };
  __xqBinaryClipboardReceive?: (answer: unknown) => void;
}

const page = globalThis as unknown as ClipboardGlobals;
const waiting = new Map<string, Waiting>();
const idPrefix = `${Date.now()}${Math.floor(Math.random() * 1e9)}`;
let counter = 0;

function failureMessage(action: Action): string {
  if (action === "readText" || action === "holdReadText") return "No text is available on the clipboard";
  return action === "read" || action === "holdRead" ? "No native binary data is available on the clipboard" : "Could not copy binary data to the clipboard";
}

function receive(raw: unknown): void {
  let answer: unknown = raw;
  if (typeof raw === "string") {
    try {
      answer = JSON.parse(raw);
    } catch {
      return;
    }
  }
  if (typeof answer !== "object" || answer === null) return;
  const { id, success, base64, status, token, size, characters } = answer as {
    id?: unknown;
    success?: unknown;
    base64?: unknown;
    status?: unknown;
    token?: unknown;
    size?: unknown;
    characters?: unknown;
  };
  if (typeof id !== "string") return;
  const entry = waiting.get(id);
  if (!entry) return;
  waiting.delete(id);
  clearTimeout(entry.timer);
  if (success === true) {
    entry.resolve({
      base64: typeof base64 === "string" ? base64 : "",
      ...(typeof token === "string" && token !== "" ? { token } : {}),
      ...(typeof size === "number" ? { size } : {}),
      ...(typeof characters === "number" ? { characters } : {}),
    });
  }
  else entry.reject(new Error(entry.failure && typeof status === "number" ? entry.failure(status) : failureMessage(entry.action)));
}

function inDesktopProgram(): boolean {
  return page.xqPlatform !== undefined && page.xqWindow !== undefined;
}

function nativeRequest(
  action: Action,
  base64: string,
  extra: { fields?: Record<string, unknown>; failure?: (status: number) => string; timeout?: number; tooLarge?: string } = {},
): Promise<string> {
  return nativeAnswer(action, base64, extra).then((answer) => answer.base64);
}

function nativeAnswer(
  action: Action,
  base64: string,
  extra: { fields?: Record<string, unknown>; failure?: (status: number) => string; timeout?: number; tooLarge?: string } = {},
): Promise<Answer> {
  page.__xqBinaryClipboardReceive = receive;
  counter += 1;
  const id = `${idPrefix}-${counter}`;
  const message = "binary-clipboard:" + JSON.stringify({ id, action, base64, ...extra.fields });
  // The native side drops a window message over its limit without a word: say so instead.
  if (extra.tooLarge !== undefined && windowEnvelopeLength(message) > maximumWindowEnvelopeBytes) {
    return Promise.reject(new Error(extra.tooLarge));
  }
  return new Promise<Answer>((resolve, reject) => {
    const timer = setTimeout(() => {
      waiting.delete(id);
      reject(new Error("The binary clipboard did not respond"));
    }, extra.timeout ?? binaryClipboardTimeoutMilliseconds);
    waiting.set(id, { action, resolve, reject, timer, failure: extra.failure });
    try {
      page.xqWindow?.postMessage(message);
    } catch {
      waiting.delete(id);
      clearTimeout(timer);
      reject(new Error(failureMessage(action)));
    }
  });
}

/** What the native side reads anew and puts on the clipboard for a Copy of a whole value. */
export interface ValueCopyRequest {
  nodeId: string;
  attributeId: number;
  dataTypeId: string;
  format: string;
  encoding: "json" | "xml" | "binary" | "base64";
  indexRange?: string;
}

/** The native side reads a whole value again, encodes it and puts it on the clipboard itself. */
export const valueCopyTimeoutMilliseconds = 120000;

/**
 * Copies a node's whole value without it crossing to the page (a 16 MiB ByteString is 22 MB of
 * Base64); only the desktop program can. `failure` turns the native side's status into the sentence.
 */
export async function copyValueToClipboard(request: ValueCopyRequest, failure: (status: number) => string): Promise<void> {
  if (!inDesktopProgram()) throw new Error("Copying a value this large needs the desktop program");
  await nativeRequest("copyValue", "", { fields: { ...request }, failure, timeout: valueCopyTimeoutMilliseconds });
}

/** A value of no node (the standalone Value Editor's) that the native side encodes for a Copy. */
export interface StandaloneValueCopyRequest {
  /** The value's JSON, or what makes it: with a token it is made only when the token no longer holds. */
  valueJson: string | (() => string);
  dataTypeId: string;
  format: string;
  encoding: ValueCopyRequest["encoding"];
  /**
   * The native side's token of this value, as a paste of held clipboard content decoded it: the
   * Copy names it instead of sending the value's JSON, which goes only once the value is no longer kept.
   */
  valueToken?: string;
}

const badNotFound = 0x803e0000;

/**
 * Copies a value the page holds, encoded on the native side up to the bound of a node's Copy, so
 * that neither its encoded text nor its Base64 comes back through the page. `tooLarge` is the
 * sentence for a value whose message the native side would not take.
 */
export async function copyStandaloneValueToClipboard(
  request: StandaloneValueCopyRequest,
  failure: (status: number) => string,
  tooLarge: string,
): Promise<void> {
  if (!inDesktopProgram()) throw new Error("Copying a value this large needs the desktop program");
  const { valueToken, valueJson, ...rest } = request;
  if (valueToken !== undefined) {
    let gone = false;
    const byToken = (status: number) => {
      gone = status >>> 0 === badNotFound;
      return failure(status);
    };
    try {
      await nativeRequest("copyValue", "", { fields: { ...rest, valueToken }, failure: byToken, timeout: valueCopyTimeoutMilliseconds });
      return;
    } catch (error) {
      if (!gone) throw error;
    }
  }
  const json = typeof valueJson === "string" ? valueJson : valueJson();
  await nativeRequest("copyValue", "", { fields: { ...rest, valueJson: json }, failure, tooLarge, timeout: valueCopyTimeoutMilliseconds });
}

export async function writeBinaryClipboard(base64: string): Promise<void> {
  if (inDesktopProgram()) {
    await nativeRequest("write", base64);
    return;
  }
  const clipboard = globalThis.navigator?.clipboard;
  if (!clipboard?.write || typeof ClipboardItem === "undefined") throw new Error("Native binary clipboard access is unavailable");
  const blob = new Blob([base64ToBytes(base64) as BlobPart], { type: "application/octet-stream" });
  await clipboard.write([new ClipboardItem({ "application/octet-stream": blob })]);
}

export async function readBinaryClipboard(): Promise<string> {
  if (inDesktopProgram()) return nativeRequest("read", "");
  const clipboard = globalThis.navigator?.clipboard;
  if (!clipboard?.read) throw new Error("Native binary clipboard access is unavailable");
  for (const item of await clipboard.read()) {
    if (item.types.includes("application/octet-stream")) {
      const blob = await item.getType("application/octet-stream");
      return bytesToBase64(new Uint8Array(await blob.arrayBuffer()));
    }
  }
  throw new Error("No native binary data is available on the clipboard");
}

/**
 * What a paste read from the clipboard. A content larger than the paste field shows stays on the
 * native side: `text` is then only its first part (Base64 of the first bytes for binary data),
 * `token` names it for the paste's conversion, `size` is its bytes and, for text, `characters`
 * its length.
 */
export interface PasteClipboardContent {
  text: string;
  token?: string;
  size?: number;
  characters?: number;
}

/** The clipboard as a paste reads it: the binary clipboard as Base64, or the text clipboard. */
export async function readClipboardForPaste(binary: boolean): Promise<PasteClipboardContent> {
  if (!inDesktopProgram()) return { text: binary ? await readBinaryClipboard() : await readTextClipboard() };
  const answer = await nativeAnswer(binary ? "holdRead" : "holdReadText", "");
  const text = binary ? answer.base64 : new TextDecoder().decode(base64ToBytes(answer.base64));
  if (answer.token === undefined) return { text };
  return { text, token: answer.token, size: answer.size ?? 0, ...(answer.characters !== undefined ? { characters: answer.characters } : {}) };
}

export async function writeTextClipboard(text: string): Promise<void> {
  if (inDesktopProgram()) {
    await nativeRequest("writeText", bytesToBase64(new TextEncoder().encode(text)));
    return;
  }
  const clipboard = globalThis.navigator?.clipboard;
  if (!clipboard?.writeText) throw new Error("Text clipboard access is unavailable");
  await clipboard.writeText(text);
}

export async function readTextClipboard(): Promise<string> {
  if (inDesktopProgram()) return new TextDecoder().decode(base64ToBytes(await nativeRequest("readText", "")));
  const clipboard = globalThis.navigator?.clipboard;
  if (!clipboard?.readText) throw new Error("Text clipboard access is unavailable");
  return clipboard.readText();
}
