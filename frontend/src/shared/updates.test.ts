import { afterEach, describe, expect, it, vi } from "vitest";
import {
  checkForUpdates,
  checkHttpsUrl,
  compareReleaseVersions,
  createUpdateStore,
  newerRelease,
  parseReleaseVersion,
  parseUpdateResponse,
  readRelayedRelease,
  subscribeRelayedRelease,
  type FetchFunction,
  type UpdateState,
} from "./updates";

const feed = "https://updates.example.test/stable.json";
const release = { schemaVersion: 1, version: "1.2.0", downloadUrl: "https://example.test/get" };

function jsonResponse(body: BodyInit | null, init: ResponseInit = {}): Response {
  return new Response(body, { status: 200, headers: { "content-type": "application/json" }, ...init });
}

function fetchReturning(response: Response | (() => Response)): FetchFunction {
  return vi.fn(async () => (typeof response === "function" ? response() : response));
}

describe("release versions", () => {
  it("orders versions by Semantic Versioning precedence", () => {
    const ascending = [
      "0.9.9",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.2.0",
      "1.10.0",
      "2.0.0",
      "18446744073709551616.0.0",
    ];
    for (let i = 0; i < ascending.length; i++) {
      for (let j = 0; j < ascending.length; j++) {
        expect(Math.sign(compareReleaseVersions(ascending[i]!, ascending[j]!)), `${ascending[i]} vs ${ascending[j]}`).toBe(
          Math.sign(i - j),
        );
      }
    }
  });

  it("ignores build metadata and compares core numbers beyond the safe integer range", () => {
    expect(compareReleaseVersions("1.0.0+build.7", "1.0.0+other")).toBe(0);
    expect(compareReleaseVersions("9007199254740993.0.0", "9007199254740992.0.0")).toBe(1);
  });

  it.each([
    "01.0.0",
    "1.01.0",
    "1.0.00",
    "1.0.0-01",
    "1.0.0-beta.02",
    "1.0",
    "1.0.0.0",
    "v1.0.0",
    " 1.0.0",
    "1.0.0-",
    "1.0.0+",
    "1.0.0-beta..1",
    "1.0.0-bé",
    `1.0.0-${"a".repeat(123)}`,
    "",
  ])("rejects %j", (text) => {
    expect(() => parseReleaseVersion(text)).toThrow("Invalid release version");
  });

  it.each(["1.0.0-0", "1.0.0-0a", "1.0.0-x-y.-", `1.0.0-${"a".repeat(122)}`, "1.0.0-rc.1+exp.sha.5114f85"])(
    "accepts %j",
    (text) => {
      expect(() => parseReleaseVersion(text)).not.toThrow();
    },
  );

  it("rejects a non-text version", () => {
    expect(() => parseReleaseVersion(100)).toThrow("Invalid release version");
  });
});

describe("HTTPS URL check", () => {
  it.each([
    ["https://example.test/a b", "Expected an HTTPS URL"],
    ["https://example.test/\tx", "Expected an HTTPS URL"],
    ["https://example.test/\u007f", "Expected an HTTPS URL"],
    ["https://example.test/\u0000", "Expected an HTTPS URL"],
    [`https://example.test/${"a".repeat(2028)}`, "Expected an HTTPS URL"],
    [42, "Expected an HTTPS URL"],
    ["http://example.test/", "Expected an HTTPS URL without credentials"],
    ["javascript:alert(1)", "Expected an HTTPS URL without credentials"],
    ["https://user@example.test/", "Expected an HTTPS URL without credentials"],
    ["https://:secret@example.test/", "Expected an HTTPS URL without credentials"],
    ["not a url", "Expected an HTTPS URL"],
    ["example.test", "Expected an HTTPS URL without credentials"],
  ])("rejects %j with %j", (text, message) => {
    expect(() => checkHttpsUrl(text)).toThrow(new Error(message));
  });

  it.each([
    ["HTTPS://Example.TEST", "https://example.test/"],
    ["https://example.test/a/../b?q=1#x", "https://example.test/b?q=1#x"],
    [`https://example.test/${"a".repeat(2027)}`, `https://example.test/${"a".repeat(2027)}`],
  ])("normalises %j to %j", (text, url) => {
    expect(checkHttpsUrl(text)).toBe(url);
  });
});

describe("update response check", () => {
  it.each([
    [null, "Invalid update response"],
    [[release], "Invalid update response"],
    ["1.2.0", "Invalid update response"],
    [{ ...release, schemaVersion: 2 }, "Unsupported update response"],
    [{ ...release, schemaVersion: "1" }, "Unsupported update response"],
    [{ ...release, version: 120 }, "Unsupported update response"],
    [{ ...release, version: "1.2" }, "Invalid release version"],
    [{ ...release, version: "1.3.0-rc.1" }, "The stable update feed contains a prerelease"],
    [{ ...release, downloadUrl: "http://example.test/get" }, "Expected an HTTPS URL without credentials"],
    [{ ...release, downloadUrl: undefined }, "Expected an HTTPS URL"],
    [{ ...release, releaseNotesUrl: null }, "Expected an HTTPS URL"],
    [{ ...release, releaseNotesUrl: "https://u:p@example.test/" }, "Expected an HTTPS URL without credentials"],
  ])("rejects %j with %j", (value, message) => {
    expect(() => parseUpdateResponse(value)).toThrow(new Error(message));
  });

  it("keeps only the four known members, with normalised URLs", () => {
    expect(
      parseUpdateResponse({
        ...release,
        downloadUrl: "HTTPS://Example.test/get",
        releaseNotesUrl: "https://example.test/notes",
        extra: "<script>",
      }),
    ).toEqual({
      schemaVersion: 1,
      version: "1.2.0",
      downloadUrl: "https://example.test/get",
      releaseNotesUrl: "https://example.test/notes",
    });
    expect(Object.keys(parseUpdateResponse(release))).toEqual(["schemaVersion", "version", "downloadUrl"]);
  });
});

describe("update check", () => {
  afterEach(() => vi.useRealTimers());

  it("ends unconfigured without any request when the feed address is empty", async () => {
    const fetchFunction = vi.fn<FetchFunction>();
    expect(await checkForUpdates("", "1.0.0", fetchFunction)).toEqual({ status: "unconfigured" });
    expect(await checkForUpdates()).toEqual({ status: "unconfigured" });
    expect(fetchFunction).not.toHaveBeenCalled();
  });

  it("asks without credentials, referrer, cache or redirects, and finds a newer release", async () => {
    const fetchFunction = fetchReturning(jsonResponse(JSON.stringify(release)));
    expect(await checkForUpdates(feed, "1.0.0-beta", fetchFunction)).toEqual({ status: "available", release });
    const [url, init] = vi.mocked(fetchFunction).mock.calls[0]!;
    expect(url).toBe(feed);
    expect(init).toMatchObject({
      method: "GET",
      credentials: "omit",
      redirect: "error",
      cache: "no-store",
      referrer: "",
      referrerPolicy: "no-referrer",
      headers: { Accept: "application/json" },
    });
    expect(init.signal).toBeInstanceOf(AbortSignal);
  });

  it.each([
    ["1.2.0", "upToDate"],
    ["1.3.0", "upToDate"],
    ["1.2.0-rc.1", "available"],
  ])("with current version %s the state is %s", async (current, status) => {
    const state = await checkForUpdates(feed, current, fetchReturning(jsonResponse(JSON.stringify(release))));
    expect(state.status).toBe(status);
  });

  it.each([
    ["application/json; charset=utf-8", "upToDate"],
    ["Application/JSON", "upToDate"],
    [" application/json ;x=y", "upToDate"],
  ])("accepts the content type %j", async (contentType, status) => {
    const response = jsonResponse(JSON.stringify(release), { headers: { "content-type": contentType } });
    expect((await checkForUpdates(feed, "9.0.0", fetchReturning(response))).status).toBe(status);
  });

  const failures: Array<[string, () => Response, string]> = [
    ["a server error", () => jsonResponse("{}", { status: 503 }), "Update server returned HTTP 503"],
    ["a redirect status", () => jsonResponse("{}", { status: 302, headers: { location: "https://x.test/" } }), "Update server returned HTTP 302"],
    ["text/plain", () => jsonResponse(JSON.stringify(release), { headers: { "content-type": "text/plain" } }), "Update server did not return JSON"],
    ["application/jsonp", () => jsonResponse(JSON.stringify(release), { headers: { "content-type": "application/jsonp" } }), "Update server did not return JSON"],
    ["no content type", () => new Response(new Uint8Array([123, 125])), "Update server did not return JSON"],
    ["no body", () => jsonResponse(null), "Empty update response"],
    ["a 70000-byte body", () => jsonResponse(" ".repeat(70000)), "Update response is too large"],
    
    ["a prerelease", () => jsonResponse(JSON.stringify({ ...release, version: "2.0.0-rc.1" })), "The stable update feed contains a prerelease"],
  ];
  it.each(failures)("turns %s into an error state", async (_case, response, message) => {
    const state = await checkForUpdates(feed, "1.0.0", fetchReturning(response));
    expect(state).toEqual({ status: "error", message: `Could not check for updates. ${message}` });
  });

  it("refuses a body that is not valid UTF-8 instead of decoding it loosely", async () => {
    const response = jsonResponse(new Uint8Array([0x22, 0xff, 0x22]));
    const state = await checkForUpdates(feed, "1.0.0", fetchReturning(response));
    expect(state.status).toBe("error");
    expect(state.status === "error" && state.message).toMatch(/^Could not check for updates\. \S/);
    expect(state.status === "error" && state.message).not.toContain("Invalid update response");
  });

  it("accepts a body of exactly 65536 bytes", async () => {
    const body = JSON.stringify(release).padEnd(65536, " ");
    expect((await checkForUpdates(feed, "1.0.0", fetchReturning(jsonResponse(body)))).status).toBe("available");
  });

  it("reports a refused redirect and a feed address that is not HTTPS", async () => {
    const refusingRedirect: FetchFunction = async (_url, init) => {
      if (init.redirect === "error") throw new TypeError("Failed to fetch");
      return jsonResponse(JSON.stringify(release));
    };
    expect(await checkForUpdates(feed, "1.0.0", refusingRedirect)).toEqual({
      status: "error",
      message: "Could not check for updates. Failed to fetch",
    });
    const fetchFunction = vi.fn<FetchFunction>();
    expect(await checkForUpdates("http://updates.example.test/", "1.0.0", fetchFunction)).toEqual({
      status: "error",
      message: "Could not check for updates. Expected an HTTPS URL without credentials",
    });
    expect(fetchFunction).not.toHaveBeenCalled();
  });

  it("cancels the body stream once read, also when it is too large", async () => {
    const cancel = vi.fn();
    const oversized = () =>
      new ReadableStream<Uint8Array>({
        pull(controller) {
          controller.enqueue(new Uint8Array(40000));
        },
        cancel,
      });
    const state = await checkForUpdates(feed, "1.0.0", fetchReturning(() => jsonResponse(oversized())));
    expect(state).toEqual({ status: "error", message: "Could not check for updates. Update response is too large" });
    expect(cancel).toHaveBeenCalledTimes(1);
  });

  it("aborts the request after the time-out and says so", async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const hanging: FetchFunction = (_url, init) =>
      new Promise((_resolve, reject) => {
        signal = init.signal!;
        signal.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError")));
      });
    const pending = checkForUpdates(feed, "1.0.0", hanging, 8000);
    await vi.advanceTimersByTimeAsync(7999);
    expect(signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toEqual({ status: "error", message: "The update check timed out. Try again in Settings." });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("clears its timer when the check ends before the time-out", async () => {
    vi.useFakeTimers();
    await checkForUpdates(feed, "1.0.0", fetchReturning(jsonResponse("{}", { status: 500 })));
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("update store", () => {
  function deferred() {
    let resolve!: (state: UpdateState) => void;
    const promise = new Promise<UpdateState>((r) => (resolve = r));
    return { promise, resolve };
  }

  it("goes idle → checking → result, and shares one running check", async () => {
    const pending = deferred();
    const check = vi.fn(() => pending.promise);
    const posted: string[] = [];
    const store = createUpdateStore(check, () => ({ postMessage: (text) => posted.push(text) }));
    const seen: string[] = [];
    store.subscribe(() => seen.push(store.state().status));
    expect(store.state()).toEqual({ status: "idle" });

    const first = store.startCheck();
    const second = store.startCheck();
    expect(second).toBe(first);
    expect(check).toHaveBeenCalledTimes(1);
    expect(store.state()).toEqual({ status: "checking" });

    const parsed = parseUpdateResponse(release);
    pending.resolve({ status: "available", release: parsed });
    expect(await first).toEqual({ status: "available", release: parsed });
    expect(seen).toEqual(["checking", "available"]);
    expect(posted).toEqual([`application-update:${JSON.stringify(parsed)}`]);

    check.mockResolvedValueOnce({ status: "upToDate" });
    expect(await store.startCheck()).toEqual({ status: "upToDate" });
    expect(check).toHaveBeenCalledTimes(2);
    expect(posted).toHaveLength(1);
  });

  it("the page store ends unconfigured and posts nothing", async () => {
    const store = createUpdateStore();
    expect(await store.startCheck()).toEqual({ status: "unconfigured" });
  });
});

describe("relayed release", () => {
  afterEach(() => {
    delete (globalThis as { xqUpdateRelease?: unknown }).xqUpdateRelease;
  });

  it("reads the native side's release, checked, once per distinct value", () => {
    const global = globalThis as { xqUpdateRelease?: unknown };
    expect(readRelayedRelease()).toBeNull();
    global.xqUpdateRelease = { ...release, extra: 1 };
    const first = readRelayedRelease();
    expect(first).toEqual(release);
    expect(readRelayedRelease()).toBe(first);
    global.xqUpdateRelease = { ...release, downloadUrl: "javascript:alert(1)" };
    expect(readRelayedRelease()).toBeNull();
    global.xqUpdateRelease = { ...release, version: "3.0.0" };
    expect(readRelayedRelease()?.version).toBe("3.0.0");
  });

  it("tells subscribers of the window event until they unsubscribe", () => {
    const listener = vi.fn();
    const unsubscribe = subscribeRelayedRelease(listener);
    window.dispatchEvent(new Event("xq-update-available"));
    unsubscribe();
    window.dispatchEvent(new Event("xq-update-available"));
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("prefers this window's own finding over the relayed one", () => {
    const own = parseUpdateResponse({ ...release, version: "2.0.0" });
    const relayed = parseUpdateResponse(release);
    expect(newerRelease({ status: "available", release: own }, relayed)).toBe(own);
    expect(newerRelease({ status: "upToDate" }, relayed)).toBe(relayed);
    expect(newerRelease({ status: "checking" }, null)).toBeNull();
  });
});
