// Reads the large values of ui_peer.mjs back with node-opcua's own client and checks them against
// what a UI script left: the clipboard the runner saved (XQ_UI_CLIPBOARD_DIR) or a value it wrote.
// Usage: node large_value_check.mjs ENDPOINT_URL CHECK...
//   bytes:NODE_ID    the saved binary clipboard holds the raw binary copy of the ByteString: its
//                    length as a little-endian Int32, then every byte
//   json:NODE_ID     the saved text clipboard holds the raw JSON copy of the String
//   xml:NODE_ID      the text clipboard saved as "xml" holds the raw XML copy of the Double array:
//                    <ListOfDouble> with one <Double> per element, each the peer's number
//   double:NODE_ID:INDEX:VALUE   the Double array holds VALUE at INDEX and i / 4 everywhere else
// Prints one line per check and exits with 0 when all hold, 1 otherwise.
import fs from "node:fs";
import path from "node:path";

import { nodeOpcua } from "./node-opcua.mjs";

const { OPCUAClient, AttributeIds, MessageSecurityMode, SecurityPolicy } = nodeOpcua();

const [url, ...checks] = process.argv.slice(2);
if (!url || checks.length === 0) {
  console.error("usage: node large_value_check.mjs ENDPOINT_URL (bytes|json|xml|double):NODE_ID[:INDEX:VALUE]...");
  process.exit(2);
}

const saved = (name) => fs.readFileSync(path.join(process.env.XQ_UI_CLIPBOARD_DIR ?? "", name));

// The first place two byte sequences differ, -1 when they are the same.
function firstDifference(a, b) {
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; i += 1) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : length;
}

const verdicts = {
  bytes(value) {
    const expected = Buffer.alloc(4 + value.length);
    expected.writeInt32LE(value.length, 0);
    value.copy(expected, 4);
    const got = saved("clipboard-bytes");
    const at = firstDifference(got, expected);
    if (at < 0) return [true, `${got.length} bytes on the clipboard, the same as the peer's`];
    return [false, `${got.length} bytes on the clipboard against ${expected.length}, first difference at byte ${at}`];
  },
  json(value) {
    const text = saved("clipboard-text").toString("utf8");
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      return [false, `the clipboard's ${text.length} characters are no JSON`];
    }
    if (parsed === value) return [true, `${text.length} characters of JSON on the clipboard, the same string as the peer's`];
    return [false, `the clipboard's JSON string of ${String(parsed).length} characters differs from the peer's ${value.length} at ${firstDifference(String(parsed), value)}`];
  },
  xml(value) {
    const text = saved("clipboard-xml").toString("utf8");
    const open = "<ListOfDouble>";
    const close = "</ListOfDouble>";
    if (!text.startsWith(open) || !text.endsWith(close)) return [false, `the clipboard's ${text.length} characters are no ListOfDouble`];
    const elements = text.slice(open.length, -close.length).split("</Double>");
    if (elements.pop() !== "") return [false, "the list does not end with a Double"];
    if (elements.length !== value.length) return [false, `${elements.length} Doubles on the clipboard against the peer's ${value.length}`];
    for (let i = 0; i < elements.length; i += 1) {
      const element = elements[i];
      if (!element.startsWith("<Double>") || Number(element.slice(8)) !== value[i]) return [false, `Double ${i} on the clipboard is "${element}", the peer's ${value[i]}`];
    }
    return [true, `${elements.length} Doubles in ${text.length} characters of XML on the clipboard, each the peer's`];
  },
  double(value, index, wanted) {
    const at = Number(index);
    for (let i = 0; i < value.length; i += 1) {
      const expected = i === at ? Number(wanted) : i / 4;
      if (value[i] !== expected) return [false, `element ${i} is ${value[i]}, not ${expected}`];
    }
    return [value.length === 1000000, `${value.length} elements, element ${at} is ${value[at]}`];
  },
};

const client = OPCUAClient.create({
  endpointMustExist: false,
  securityMode: MessageSecurityMode.None,
  securityPolicy: SecurityPolicy.None,
  connectionStrategy: { maxRetry: 2, initialDelay: 200, maxDelay: 1000 },
  transportSettings: { maxMessageSize: 0, maxChunkCount: 0, receiveBufferSize: 65536, sendBufferSize: 65536 },
});
let failures = 0;
try {
  await client.connect(url);
  const session = await client.createSession();
  for (const check of checks) {
    const [kind, ...rest] = check.split(":");
    const nodeId = kind === "double" ? rest.slice(0, -2).join(":") : rest.join(":");
    const dataValue = await session.read({ nodeId, attributeId: AttributeIds.Value });
    const [ok, line] = dataValue.statusCode.value === 0 ? verdicts[kind](dataValue.value.value, ...rest.slice(-2)) : [false, `read ${dataValue.statusCode.name}`];
    if (!ok) failures += 1;
    console.log(`${ok ? "OK" : "MISMATCH"} ${check}: ${line}`);
  }
  await session.close();
} catch (error) {
  console.log("FAILED " + (error instanceof Error ? error.message : String(error)));
  failures += 1;
} finally {
  await client.disconnect();
}
process.exit(failures === 0 ? 0 : 1);
