// Reads the CSV file the Log History window saved during a flood (log-flood-export.ui.js): the
// byte order mark, the header, the Info row from before the flood, Debug rows, and the markers
// "flood marker 00000" on, each once, in order, without a gap, up to at least MIN.
// Usage: node log_flood_csv_check.mjs FILE MIN
// Prints what it found and exits with 0 when the file is complete, 1 otherwise.
import { readFileSync } from "node:fs";

const [file, minimumText] = process.argv.slice(2);
const minimum = Number(minimumText);
if (!file || !Number.isInteger(minimum) || minimum < 0) {
  console.error("usage: node log_flood_csv_check.mjs FILE MIN");
  process.exit(2);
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
  let quoted = false;
  for (let at = 0; at < text.length; at += 1) {
    const c = text[at];
    if (quoted) {
      if (c === '"' && text[at + 1] === '"') {
        field += '"';
        at += 1;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"' && field === "") quoted = true;
    else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\r" && text[at + 1] === "\n") {
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
      at += 1;
    } else if (c === "\r" || c === "\n") fail(`a bare line break outside quotes near ${at}`);
    else field += c;
  }
  if (quoted) fail("a quoted field opened and never closed");
  if (field !== "" || row.length > 0) fail("the last record has no CRLF");
  return rows;
}

const bytes = readFileSync(file);
if (bytes[0] !== 0xef || bytes[1] !== 0xbb || bytes[2] !== 0xbf) fail("the file does not begin with the UTF-8 byte order mark");
const [header, ...rows] = records(new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(3)));
if (JSON.stringify(header) !== JSON.stringify(["Log Timestamp", "Level", "Category", "Message"])) fail(`the header is ${JSON.stringify(header)}`);
const wrongWidth = rows.find((row) => row.length !== 4);
if (wrongWidth) fail(`a row of ${wrongWidth.length} fields: ${JSON.stringify(wrongWidth)}`);
if (!rows.some((row) => /^info$/i.test(row[1]) && row[3].includes("SecureChannel opened"))) fail("no Info row of the SecureChannel opened before the flood");
const debug = rows.filter((row) => /^debug$/i.test(row[1])).length;
if (debug === 0) fail("no Debug row");
const markers = rows.map((row) => /flood marker (\d{5})/.exec(row[3])).filter(Boolean).map((found) => Number(found[1]));
const broken = markers.findIndex((marker, index) => marker !== index);
if (broken >= 0) fail(`marker ${markers[broken]} where ${broken} belongs (${markers.length} markers)`);
if (markers.length <= minimum) fail(`the markers end at ${markers.length - 1}, before ${minimum}`);
console.log(`OK: ${rows.length} rows, ${debug} Debug, markers 0 to ${markers.length - 1}`);
