// Reads the CSV file the Log History window saved (log-export.ui.js) and checks it field by
// field: the byte order mark, the header, CRLF row ends, quoting, formula texts defused with an
// apostrophe, and every one of the COUNT exported messages once, in order.
// Usage: node log_csv_check.mjs FILE COUNT
// Prints what it found and exits with 0 when the file is complete and correct, 1 otherwise.
import { readLogCsv } from "./log_csv.mjs";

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

const { size, rows } = readLogCsv(file, fail);
const exported = rows.filter((row) => /export \d{5}/.test(row[3] ?? ""));
if (exported.length !== count) fail(`${exported.length} exported messages, expected ${count}`);
exported.forEach((row, index) => {
  const message = expected(index);
  if (row[3] !== message) fail(`row ${index} holds ${JSON.stringify(row[3])}, expected ${JSON.stringify(message)}`);
  if (row[1] !== "error" || row[2] !== "Application") fail(`row ${index} is ${row[1]} ${row[2]}`);
  if (!/^\d\d:\d\d:\d\d\.\d{3}$/.test(row[0])) fail(`row ${index} has the timestamp ${JSON.stringify(row[0])}`);
});
console.log(`OK: ${count} exported rows of ${rows.length}, ${size} bytes`);
