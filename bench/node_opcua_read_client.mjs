// The node-opcua peer of bench-performance_run: `clients` sessions in this one process, each
// keeping `outstanding` Read requests of `reads` Value reads in flight (maxAge 0, no
// timestamps), the answer of each sending the next. Once every session is open it counts the
// responses of a window of `windowMs` and prints one line, "rate <responses per second>".
//
//   XQ_NODE_MODULES=test-peers/node_modules node node_opcua_read_client.mjs <url> <clients> <reads> <outstanding> <windowMs>
import { createRequire } from "node:module";

const require = createRequire(process.env.XQ_NODE_MODULES + "/");
const opcua = require("node-opcua");

const [url, clients, reads, outstanding, windowMs] = [process.argv[2], ...process.argv.slice(3).map(Number)];

async function open(index) {
  const client = opcua.OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 } });
  await client.connect(url);
  const session = await client.createSession();
  const nodesToRead = [];
  let seed = index + 402753;
  for (let i = 0; i < reads; ++i) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    nodesToRead.push({ nodeId: `ns=1;i=${1 + (seed % 10)}`, attributeId: opcua.AttributeIds.Value });
  }
  const request = () =>
    new opcua.ReadRequest({ maxAge: 0, timestampsToReturn: opcua.TimestampsToReturn.Neither, nodesToRead });
  return { client, session, request };
}

let completed = 0;
let stopping = false;
let failure = null;

function keepReading(peer) {
  peer.session.performMessageTransaction(peer.request(), (error) => {
    if (error) {
      if (!stopping) failure = error;
      return;
    }
    ++completed;
    if (!stopping) keepReading(peer);
  });
}

const peers = await Promise.all(Array.from({ length: clients }, (_, i) => open(i)));
for (const peer of peers) for (let i = 0; i < outstanding; ++i) keepReading(peer);
const first = completed;
const start = process.hrtime.bigint();
await new Promise((resolve) => setTimeout(resolve, windowMs));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const rate = (completed - first) / seconds;
stopping = true;
console.log(failure ? `error ${failure.message}` : `rate ${rate}`);
for (const peer of peers) {
  await peer.session.close().catch(() => {});
  await peer.client.disconnect().catch(() => {});
}
process.exit(0);
