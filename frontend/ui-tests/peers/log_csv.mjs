// Reads a CSV file the Log History window saved and checks its frame: the UTF-8 byte order
// mark, RFC 4180 records ended by CRLF, the header and four fields a row. Answers the file's
// size and its rows after the header; a fault is reported through `fail`, which does not return.
//
//   const { size, rows } = readLogCsv(file, fail);
import { readFileSync } from "node:fs";

// RFC 4180 records: fields split by commas, records ended by CRLF, quoted fields double their
// quotes and may hold commas and line breaks.
function records(text, fail) {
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

export function readLogCsv(file, fail) {
  const bytes = readFileSync(file);
  if (bytes[0] !== 0xef || bytes[1] !== 0xbb || bytes[2] !== 0xbf) fail("the file does not begin with the UTF-8 byte order mark");
  const [header, ...rows] = records(new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(3)), fail);
  if (JSON.stringify(header) !== JSON.stringify(["Log Timestamp", "Level", "Category", "Message"])) fail(`the header is ${JSON.stringify(header)}`);
  const wrongWidth = rows.find((row) => row.length !== 4);
  if (wrongWidth) fail(`a row of ${wrongWidth.length} fields: ${JSON.stringify(wrongWidth)}`);
  return { size: bytes.length, rows };
}
