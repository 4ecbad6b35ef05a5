// The release check. The feed address is empty in this build and the page's security policy
// forbids connections, so every check ends "unconfigured"; the rest is kept strict because a
// feed, once configured, is outside input that ends up as a link the user opens.
import { operationErrorMessage, type WindowChannel } from "./operation-feedback";

export interface UpdateRelease {
  schemaVersion: 1;
  version: string;
  downloadUrl: string;
  releaseNotesUrl?: string;
}

export type UpdateState =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "unconfigured" }
  | { status: "upToDate" }
  | { status: "available"; release: UpdateRelease }
  | { status: "error"; message: string };

export type FetchFunction = (input: string, init: RequestInit) => Promise<Response>;

export const updateFeedUrl = "";
/** Whether this build can check for updates at all: without a feed every control that offers a
 * check says so instead of promising one. */
export const updateChecksAvailable = (feedUrl: string = updateFeedUrl) => feedUrl !== "";
export const currentVersion = "1.0.0-beta";
export const updateCheckTimeoutMs = 8000;
const maximumResponseBytes = 65536;

// ---------------------------------------------------------------------------------------------
// URLs and versions

const whiteSpaceOrControl = /[\s\u0000-\u001f\u007f]/;

/** The normalised URL when `text` is an HTTPS URL without credentials; throws otherwise. */
export function checkHttpsUrl(text: unknown): string {
  if (typeof text !== "string" || text.length > 2048 || whiteSpaceOrControl.test(text)) {
    throw new Error("Expected an HTTPS URL");
  }
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error("Expected an HTTPS URL without credentials");
  }
  if (url.protocol !== "https:" || url.hostname === "" || url.username !== "" || url.password !== "") {
    throw new Error("Expected an HTTPS URL without credentials");
  }
  return url.href;
}

export interface ReleaseVersion {
  major: bigint;
  minor: bigint;
  patch: bigint;
  prerelease: readonly string[];
}

const numericIdentifier = "0|[1-9]\\d*";
const prereleaseIdentifier = `(?:${numericIdentifier}|\\d*[A-Za-z-][0-9A-Za-z-]*)`;
const semanticVersion = new RegExp(
  `^(${numericIdentifier})\\.(${numericIdentifier})\\.(${numericIdentifier})` +
    `(?:-(${prereleaseIdentifier}(?:\\.${prereleaseIdentifier})*))?` +
    `(?:\\+[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*)?$`,
);

export function parseReleaseVersion(text: unknown): ReleaseVersion {
  const match = typeof text === "string" && text.length <= 128 ? semanticVersion.exec(text) : null;
  if (!match) throw new Error("Invalid release version");
  return {
    major: BigInt(match[1]!),
    minor: BigInt(match[2]!),
    patch: BigInt(match[3]!),
    prerelease: match[4] === undefined ? [] : match[4].split("."),
  };
}

const allDigits = /^\d+$/;

function compareIdentifiers(a: string, b: string): number {
  const aNumeric = allDigits.test(a);
  const bNumeric = allDigits.test(b);
  if (aNumeric && bNumeric) {
    const difference = BigInt(a) - BigInt(b);
    return difference < 0n ? -1 : difference > 0n ? 1 : 0;
  }
  if (aNumeric !== bNumeric) return aNumeric ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Negative, zero or positive as a is lower than, equal to or higher than b in precedence. */
export function compareReleaseVersions(a: string, b: string): number {
  const left = parseReleaseVersion(a);
  const right = parseReleaseVersion(b);
  for (const part of ["major", "minor", "patch"] as const) {
    if (left[part] !== right[part]) return left[part] < right[part] ? -1 : 1;
  }
  // A release outranks every pre-release of the same core version.
  if (left.prerelease.length === 0 || right.prerelease.length === 0) {
    return Math.sign(right.prerelease.length - left.prerelease.length);
  }
  const shared = Math.min(left.prerelease.length, right.prerelease.length);
  for (let index = 0; index < shared; index++) {
    const order = compareIdentifiers(left.prerelease[index]!, right.prerelease[index]!);
    if (order !== 0) return order;
  }
  return Math.sign(left.prerelease.length - right.prerelease.length);
}

// ---------------------------------------------------------------------------------------------
// The response

/** The checked update response, holding only its four known members; throws otherwise. */
export function parseUpdateResponse(value: unknown): UpdateRelease {
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new Error("Invalid update response");
  }
  const record = value as Record<string, unknown>;
  if (record.schemaVersion !== 1 || typeof record.version !== "string") {
    throw new Error("Unsupported update response");
  }
  if (parseReleaseVersion(record.version).prerelease.length > 0) {
    throw new Error("The stable update feed contains a prerelease");
  }
  const release: UpdateRelease = {
    schemaVersion: 1,
    version: record.version,
    downloadUrl: checkHttpsUrl(record.downloadUrl),
  };
  if (record.releaseNotesUrl !== undefined) release.releaseNotesUrl = checkHttpsUrl(record.releaseNotesUrl);
  return release;
}

// ---------------------------------------------------------------------------------------------
// The check

function isJsonContentType(header: string | null): boolean {
  if (header === null) return false;
  return header.split(";", 1)[0]!.trim().toLowerCase() === "application/json";
}

async function readLimitedText(body: ReadableStream<Uint8Array>): Promise<string> {
  const reader = body.getReader();
  const chunks: Uint8Array[] = [];
  let length = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      length += value.byteLength;
      if (length > maximumResponseBytes) throw new Error("Update response is too large");
      chunks.push(value);
    }
  } finally {
    // A body that was cut off or failed must not keep the connection streaming into the page.
    await reader.cancel().catch(() => {});
    try {
      reader.releaseLock();
    } catch {
      // Already released by the failed read.
    }
  }
  const bytes = new Uint8Array(length);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

function pageFetch(input: string, init: RequestInit): Promise<Response> {
  return globalThis.fetch(input, init);
}

/** Never rejects: every failure is an "error" state with a sentence for the user. */
export async function checkForUpdates(
  feedUrl: string = updateFeedUrl,
  version: string = currentVersion,
  fetchFunction: FetchFunction = pageFetch,
  timeoutMs: number = updateCheckTimeoutMs,
): Promise<UpdateState> {
  if (feedUrl === "") return { status: "unconfigured" };
  const abort = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    abort.abort();
  }, timeoutMs);
  try {
    const response = await fetchFunction(checkHttpsUrl(feedUrl), {
      method: "GET",
      credentials: "omit",
      redirect: "error",
      cache: "no-store",
      referrer: "",
      referrerPolicy: "no-referrer",
      headers: { Accept: "application/json" },
      signal: abort.signal,
    });
    if (!response.ok) throw new Error(`Update server returned HTTP ${response.status}`);
    if (!isJsonContentType(response.headers.get("content-type"))) {
      throw new Error("Update server did not return JSON");
    }
    if (!response.body) throw new Error("Empty update response");
    const release = parseUpdateResponse(JSON.parse(await readLimitedText(response.body)));
    // A fetch that ignores the abort signal may still answer late; late is still a time-out.
    if (timedOut) throw new Error("The update check timed out");
    return compareReleaseVersions(release.version, version) > 0
      ? { status: "available", release }
      : { status: "upToDate" };
  } catch (error) {
    return timedOut
      ? { status: "error", message: "The update check timed out. Try again in Settings." }
      : { status: "error", message: `Could not check for updates. ${operationErrorMessage(error)}` };
  } finally {
    clearTimeout(timer);
  }
}

// ---------------------------------------------------------------------------------------------
// The store

export interface UpdateStore {
  state(): UpdateState;
  subscribe(listener: () => void): () => void;
  startCheck(): Promise<UpdateState>;
}

export function createUpdateStore(
  check: () => Promise<UpdateState> = () => checkForUpdates(),
  channel: () => WindowChannel | undefined = () => (globalThis as { xqWindow?: WindowChannel }).xqWindow,
): UpdateStore {
  let current: UpdateState = { status: "idle" };
  let running: Promise<UpdateState> | undefined;
  const listeners = new Set<() => void>();
  const set = (state: UpdateState) => {
    current = state;
    for (const listener of [...listeners]) listener();
  };
  return {
    state: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    startCheck() {
      if (running) return running;
      set({ status: "checking" });
      running = (async () => {
        try {
          const result = await check();
          set(result);
          if (result.status === "available") {
            channel()?.postMessage(`application-update:${JSON.stringify(result.release)}`);
          }
          return result;
        } finally {
          running = undefined;
        }
      })();
      return running;
    },
  };
}

/** The page's update store. */
export const updateStore: UpdateStore = createUpdateStore();

// ---------------------------------------------------------------------------------------------
// The release relayed by the native side to every window

export const updateAvailableEvent = "xq-update-available";

let relayedValue: unknown;
let relayedRelease: UpdateRelease | null = null;

/**
 * The release in `xqUpdateRelease`, checked like a feed response; null when absent or invalid.
 * The check runs once per distinct global value, so readers may call this on every render.
 */
export function readRelayedRelease(): UpdateRelease | null {
  const value = (globalThis as { xqUpdateRelease?: unknown }).xqUpdateRelease;
  if (value !== relayedValue) {
    relayedValue = value;
    try {
      relayedRelease = value === undefined ? null : parseUpdateResponse(value);
    } catch {
      relayedRelease = null;
    }
  }
  return relayedRelease;
}

export function subscribeRelayedRelease(listener: () => void): () => void {
  window.addEventListener(updateAvailableEvent, listener);
  return () => window.removeEventListener(updateAvailableEvent, listener);
}

/** The newer release to offer: this window's own finding first, else the relayed one. */
export function newerRelease(state: UpdateState, relayed: UpdateRelease | null): UpdateRelease | null {
  return state.status === "available" ? state.release : relayed;
}
