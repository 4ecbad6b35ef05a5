// Reads the CSV file the Log History window saved during a flood (log-flood-export.ui.js): the
// byte order mark, the header, the Info row from before the flood, Debug rows, and the markers
// "flood marker 00000" on, each once, in order, without a gap, up to at least MIN.
// Usage: node log_flood_csv_check.mjs FILE MIN
// Prints what it found and exits with 0 when the file is complete, 1 otherwise.
import { readLogCsv } from "./log_csv.mjs";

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

const { rows } = readLogCsv(file, fail);
if (!rows.some((row) => /^info$/i.test(row[1]) && row[3].includes("SecureChannel opened"))) fail("no Info row of the SecureChannel opened before the flood");
const debug = rows.filter((row) => /^debug$/i.test(row[1])).length;
if (debug === 0) fail("no Debug row");
const markers = rows.map((row) => /flood marker (\d{5})/.exec(row[3])).filter(Boolean).map((found) => Number(found[1]));
const broken = markers.findIndex((marker, index) => marker !== index);
if (broken >= 0) fail(`marker ${markers[broken]} where ${broken} belongs (${markers.length} markers)`);
if (markers.length <= minimum) fail(`the markers end at ${markers.length - 1}, before ${minimum}`);
console.log(`OK: ${rows.length} rows, ${debug} Debug, markers 0 to ${markers.length - 1}`);
