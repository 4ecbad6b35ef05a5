import { afterEach, describe, expect, it, vi } from "vitest";
import {
  logCsvExportMessage,
  logExportTooLargeMessage,
  maximumLogExportEnvelopeBytes,
  requestLogCsvExport,
} from "./log-export";
import { csvField, delimitedRows, formatLogRows } from "./log-text";

describe("csvField", () => {
  it.each([
    ["plain", ",", "plain"],
    ["=SUM(A1)", ",", "'=SUM(A1)"],
    ["  +1", ",", "'  +1"],
    ["-2", ",", "'-2"],
    ["@cmd", ",", "'@cmd"],
    ["=SUM(A1)", "\t", "=SUM(A1)"],
    ["a,b", ",", '"a,b"'],
    ["a,b", "\t", "a,b"],
    ["a\tb", "\t", '"a\tb"'],
    ['say "hi"', ",", '"say ""hi"""'],
    ["two\nlines", ",", '"two\nlines"'],
    ["cr\rhere", "\t", '"cr\rhere"'],
    ["=1,2", ",", `"'=1,2"`],
    ["", ",", ""],
  ])("%j with %j gives %j", (value, delimiter, expected) => {
    expect(csvField(value, delimiter)).toBe(expected);
  });
});

describe("the log texts", () => {
  const rows = [
    { timestamp: "08:15:00.250", level: "warning", category: "Client", message: 'lost "link", retrying' },
    { timestamp: "08:15:01.000", level: "info", category: "Session", message: "=open" },
  ];

  it("writes the header, one line per row and a final CR LF", () => {
    expect(formatLogRows(rows, ",")).toBe(
      "Log Timestamp,Level,Category,Message\r\n" +
        '08:15:00.250,warning,Client,"lost ""link"", retrying"\r\n' +
        "08:15:01.000,info,Session,'=open\r\n",
    );
    expect(formatLogRows(rows, "\t").split("\r\n")).toEqual([
      "Log Timestamp\tLevel\tCategory\tMessage",
      // A quote is quoted in any delimiter; the comma alone would not be.
      '08:15:00.250\twarning\tClient\t"lost ""link"", retrying"',
      "08:15:01.000\tinfo\tSession\t=open",
      "",
    ]);
    expect(delimitedRows(["a"], [], ",")).toBe("a\r\n");
  });
});

describe("the log export", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  // The envelope around a text of n ASCII characters: the JSON frame, the prefix and the
  // three UTF-8 bytes of the byte order mark.
  const frame = JSON.stringify({ channel: "xqWindow", message: "export-log-csv:" }).length + 3;

  it.each([
    ["at the limit", maximumLogExportEnvelopeBytes - frame, true],
    ["one byte over", maximumLogExportEnvelopeBytes - frame + 1, false],
  ])("an envelope %s is %s posted", (_name, length, accepted) => {
    const text = "a".repeat(length);
    if (accepted) expect(logCsvExportMessage(text)).toBe(`export-log-csv:\uFEFF${text}`);
    else expect(() => logCsvExportMessage(text)).toThrow(logExportTooLargeMessage);
  });

  it("measures the envelope in UTF-8 bytes, escapes included", () => {
    // Each "é" is two bytes, each quote two characters of JSON text.
    const under = "é".repeat(Math.floor((maximumLogExportEnvelopeBytes - frame) / 2));
    expect(() => logCsvExportMessage(under)).not.toThrow();
    expect(() => logCsvExportMessage(`${under}"`)).toThrow(logExportTooLargeMessage);
  });

  it("posts on the window channel and posts nothing when too large", () => {
    const posted: string[] = [];
    vi.stubGlobal("xqWindow", { postMessage: (message: string) => posted.push(message) });
    requestLogCsvExport("a,b\r\n");
    expect(posted).toEqual(["export-log-csv:\uFEFFa,b\r\n"]);
    expect(() => requestLogCsvExport("x".repeat(maximumLogExportEnvelopeBytes))).toThrow(
      logExportTooLargeMessage,
    );
    expect(posted).toHaveLength(1);
  });

  it("downloads the file in a plain browser and releases its URL a second later", async () => {
    vi.useFakeTimers();
    const blobs: Blob[] = [];
    const revoked: string[] = [];
    vi.stubGlobal("URL", {
      ...URL,
      createObjectURL: (blob: Blob) => (blobs.push(blob), "blob:log"),
      revokeObjectURL: (url: string) => revoked.push(url),
    });
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      expect(this.download).toBe("xq-log.csv");
    });
    requestLogCsvExport("a\r\n");
    expect(click).toHaveBeenCalledOnce();
    expect(blobs[0].type).toBe("text/csv;charset=utf-8");
    expect(new Uint8Array(await blobs[0].arrayBuffer())).toEqual(new Uint8Array([0xef, 0xbb, 0xbf, 0x61, 0x0d, 0x0a]));
    vi.advanceTimersByTime(999);
    expect(revoked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(revoked).toEqual(["blob:log"]);
  });
});
