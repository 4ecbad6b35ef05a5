// Hands an exported log to the native window, which asks where to save it. The native side
// drops window messages whose envelope exceeds its limit without a word, so the page checks
// the same measure first and tells the user instead.

export const logExportPrefix = "export-log-csv:";
export const maximumLogExportEnvelopeBytes = 33554432;
export const logExportTooLargeMessage =
  "The log export is too large. Select fewer rows or narrow the log filters.";

interface MessageChannel {
  postMessage(message: string): void;
}

// UTF-8 length without building a copy of a text that may be tens of megabytes; JSON text has
// no lone surrogates (they are escaped), any other text would have them replaced (3 bytes).
export function utf8JsonLength(text: string): number {
  let length = 0;
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    if (unit < 0x80) length += 1;
    else if (unit < 0x800) length += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(index + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        length += 4;
        index += 1;
      } else length += 3;
    } else length += 3;
  }
  return length;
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
