// Copy and export texts of log rows. The same rows go to the clipboard (tab-separated, pasted
// into editors and spreadsheets as they are) and to CSV files (opened by spreadsheets, which
// run a field that looks like a formula, so such fields are defused with an apostrophe).

export interface LogTextRow {
  timestamp: string;
  level: string;
  category: string;
  message: string;
}

// What a cell shows, and its tooltip: the stack aligns its lines with tabs and runs of spaces
// ("TCP 1\t| SC 0\t| ..."), which a cell collapses but a native tooltip draws as they are.
// Copies and exports keep the text as it came.
export function shownLogText(value: unknown): string {
  return (value == null ? "" : String(value)).replace(/\s+/g, " ").trim();
}

const formulaStart = /^\s*[=+\-@]/;

export function csvField(value: unknown, delimiter: string): string {
  let text = value == null ? "" : String(value);
  if (delimiter === "," && formulaStart.test(text)) text = `'${text}`;
  if (text.includes(delimiter) || /["\r\n]/.test(text)) {
    return `"${text.replace(/"/g, '""')}"`;
  }
  return text;
}

export function delimitedRows(
  header: readonly unknown[],
  rows: readonly (readonly unknown[])[],
  delimiter: string,
): string {
  const line = (fields: readonly unknown[]) =>
    fields.map((field) => csvField(field, delimiter)).join(delimiter);
  return [header, ...rows].map(line).join("\r\n") + "\r\n";
}

export const logTextHeader = ["Log Timestamp", "Level", "Category", "Message"] as const;

export function formatLogRows(rows: readonly LogTextRow[], delimiter: string): string {
  return delimitedRows(
    logTextHeader,
    rows.map((row) => [row.timestamp, row.level, row.category, row.message]),
    delimiter,
  );
}
