// Reads the variables of types_peer.mjs back with node-opcua's own client and checks that each
// holds the value a UI script wrote, in the built-in type it was written as.
// Usage: node types_check.mjs ENDPOINT_URL EXPECTATION...
//   an expectation is NODE_ID=TYPE:VALUE, e.g. "ns=1;s=IntegerValue=Int64:-9000000000"; VALUE is
//   compared with the read value's text (64-bit integers as decimal text, dates as ISO text).
// Prints one line per variable and exits with 0 when all match, 1 otherwise.
import { nodeOpcua } from "./node-opcua.mjs";

const { OPCUAClient, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy } = nodeOpcua();

const [url, ...expectations] = process.argv.slice(2);
if (!url || expectations.length === 0) {
  console.error("usage: node types_check.mjs ENDPOINT_URL NODE_ID=TYPE:VALUE...");
  process.exit(2);
}

function textOf(value, type) {
  if (value instanceof Date) return value.toISOString().replace(".000Z", "Z");
  if (Array.isArray(value) && value.length === 2 && value.every(Number.isInteger)) {
    // node-opcua keeps 64-bit integers as [high, low] words of their two's complement.
    const unsigned = (BigInt(value[0] >>> 0) << 32n) + BigInt(value[1] >>> 0);
    return String(type === DataType.Int64 && unsigned >= 1n << 63n ? unsigned - (1n << 64n) : unsigned);
  }
  return String(value);
}

const client = OPCUAClient.create({
  endpointMustExist: false,
  securityMode: MessageSecurityMode.None,
  securityPolicy: SecurityPolicy.None,
  connectionStrategy: { maxRetry: 2, initialDelay: 200, maxDelay: 1000 },
});
let failures = 0;
try {
  await client.connect(url);
  const session = await client.createSession();
  for (const expectation of expectations) {
    const split = expectation.indexOf("=", expectation.indexOf(";s=") + 3);
    const nodeId = expectation.slice(0, split);
    const [type, ...rest] = expectation.slice(split + 1).split(":");
    const expected = rest.join(":");
    const dataValue = await session.read({ nodeId, attributeId: AttributeIds.Value });
    const got = `${DataType[dataValue.value.dataType]}:${textOf(dataValue.value.value, dataValue.value.dataType)}`;
    const ok = dataValue.statusCode.value === 0 && got === `${type}:${expected}`;
    if (!ok) failures += 1;
    console.log(`${ok ? "OK" : "MISMATCH"} ${nodeId} read back ${got}${ok ? "" : `, expected ${type}:${expected}`}`);
  }
  await session.close();
} catch (error) {
  console.log("FAILED " + (error instanceof Error ? error.message : String(error)));
  failures += 1;
} finally {
  await client.disconnect();
}
process.exit(failures === 0 ? 0 : 1);
