// Reads the CSV file the Log History window saved (log-export.ui.js) and checks it field by
// field: the byte order mark, the header, CRLF row ends, quoting, formula texts defused with an
// apostrophe, and every one of the COUNT exported messages once, in order.
// Usage: node log_csv_check.mjs FILE COUNT
// Prints what it found and exits with 0 when the file is complete and correct, 1 otherwise.
import { readFileSync } from "node:fs";

const [file, countText] = process.argv.slice(2);
const count = Number(countText);
if (!file || !Number.isInteger(count) || count <= 0) {
  console.error("usage: node log_csv_check.mjs FILE COUNT");
  process.exit(2);
}
// The same table is in log-export.ui.js.
const tails = ["plain", "=1+2", 'say "hi", then', "first\nsecond", "-5 left", "@SUM(A1)", "ü 𝄞 ✓", "tab\there\r\nend"];
// What the file must hold for each message: one that a spreadsheet would run as a formula
// begins with an apostrophe.
function expected(index) {
  const tail = tails[index % tails.length];
  const name = `export ${String(index).padStart(5, "0")}`;
  return /^[=+\-@]/.test(tail) ? `'${tail} ${name}` : `${name} ${tail}`;
}

function fail(message) {
  console.log(`FAIL: ${message}`);
  process.exit(1);
}

// RFC 4180 records: fields split by commas, records ended by CRLF, quoted fields double their
// quotes and may hold commas and line breaks.
function records(text) {
  const rows = [];
  let row = [];
  let field = "";
  let at = 0;
  while (at < text.length) {
    if (text[at] === '"' && field === "") {
      at += 1;
      for (;;) {
        const quote = text.indexOf('"', at);
        if (quote < 0) fail(`a quoted field opened and never closed near byte ${at}`);
        field += text.slice(at, quote);
        at = quote + 1;
        if (text[at] !== '"') break;
        field += '"';
        at += 1;
      }
      if (at < text.length && text[at] !== "," && !text.startsWith("\r\n", at)) fail(`text after a quoted field near ${at}`);
      continue;
    }
    if (text[at] === ",") {
      row.push(field);
      field = "";
      at += 1;
    } else if (text.startsWith("\r\n", at)) {
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
      at += 2;
    } else if (text[at] === "\n" || text[at] === "\r") {
      fail(`a bare line break outside quotes near ${at}`);
    } else {
      field += text[at];
      at += 1;
    }
  }
  if (field !== "" || row.length > 0) fail("the last record has no CRLF");
  return rows;
}

const bytes = readFileSync(file);
if (bytes[0] !== 0xef || bytes[1] !== 0xbb || bytes[2] !== 0xbf) fail("the file does not begin with the UTF-8 byte order mark");
const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(3));
const rows = records(text);
const header = JSON.stringify(rows[0]);
if (header !== JSON.stringify(["Log Timestamp", "Level", "Category", "Message"])) fail(`the header is ${header}`);
const exported = rows.slice(1).filter((row) => /export \d{5}/.test(row[3] ?? ""));
const wrongWidth = rows.slice(1).find((row) => row.length !== 4);
if (wrongWidth) fail(`a row of ${wrongWidth.length} fields: ${JSON.stringify(wrongWidth)}`);
if (exported.length !== count) fail(`${exported.length} exported messages, expected ${count}`);
exported.forEach((row, index) => {
  const message = expected(index);
  if (row[3] !== message) fail(`row ${index} holds ${JSON.stringify(row[3])}, expected ${JSON.stringify(message)}`);
  if (row[1] !== "error" || row[2] !== "Application") fail(`row ${index} is ${row[1]} ${row[2]}`);
  if (!/^\d\d:\d\d:\d\d\.\d{3}$/.test(row[0])) fail(`row ${index} has the timestamp ${JSON.stringify(row[0])}`);
});
console.log(`OK: ${count} exported rows of ${rows.length - 1}, ${bytes.length} bytes`);
