// Hands an exported log to the native window, which asks where to save it. The native side
// drops window messages whose envelope exceeds its limit without a word, so the page checks
// the same measure first and tells the user instead.
import { maximumWindowEnvelopeBytes, utf8JsonLength } from "../shared/window-envelope";

export const logExportPrefix = "export-log-csv:";
export const maximumLogExportEnvelopeBytes = maximumWindowEnvelopeBytes;
export const logExportTooLargeMessage =
  "The log export is too large. Select fewer rows or narrow the log filters.";

interface MessageChannel {
  postMessage(message: string): void;
}

/** The window message for a CSV text; throws when the native side would refuse it. */
export function logCsvExportMessage(text: string): string {
  const message = `${logExportPrefix}\uFEFF${text}`;
  const envelope = JSON.stringify({ channel: "xqWindow", message });
  if (utf8JsonLength(envelope) > maximumLogExportEnvelopeBytes) {
    throw new Error(logExportTooLargeMessage);
  }
  return message;
}

function download(text: string) {
  const url = URL.createObjectURL(new Blob([`\uFEFF${text}`], { type: "text/csv;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = "xq-log.csv";
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function requestLogCsvExport(text: string): void {
  const channel = (globalThis as { xqWindow?: MessageChannel }).xqWindow;
  if (channel) channel.postMessage(logCsvExportMessage(text));
  else download(text);
}
