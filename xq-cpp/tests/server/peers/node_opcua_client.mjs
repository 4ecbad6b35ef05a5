// An independent OPC UA client for the server tests: node-opcua connects to
// opc.tcp://127.0.0.1:PORT, reads ns=2;i=1, calls method ns=2;i=2 on the Objects folder with
// the doubles 3 and 4, and prints one JSON line with what it got. Usage:
//   node node_opcua_client.mjs PORT
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

// Standard output carries only the result line; the peer's own logging goes to standard error.
console.log = console.info = console.warn = (...items) => console.error(...items);
const print = (object) => process.stdout.write(JSON.stringify(object) + "\n");

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../../../test-peers/package.json"));
const { OPCUAClient, OPCUACertificateManager, AttributeIds, DataType, MessageSecurityMode, SecurityPolicy } =
    require("node-opcua");

const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0) {
    console.error("usage: node node_opcua_client.mjs PORT");
    process.exit(2);
}

// A certificate store of its own, so that parallel test runs never share one.
const pkiFolder = fs.mkdtempSync(path.join(os.tmpdir(), "xq-server-test-pki-"));
const removePki = () => fs.rmSync(pkiFolder, { recursive: true, force: true });
const clientCertificateManager = new OPCUACertificateManager({ rootFolder: pkiFolder });

const client = OPCUAClient.create({
    clientCertificateManager,
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 2, initialDelay: 200, maxDelay: 500 },
});
try {
    await client.connect(`opc.tcp://127.0.0.1:${port}`);
    const session = await client.createSession();
    const value = await session.read({ nodeId: "ns=2;i=1", attributeId: AttributeIds.Value });
    const call = await session.call({
        objectId: "i=85",
        methodId: "ns=2;i=2",
        inputArguments: [
            { dataType: DataType.Double, value: 3 },
            { dataType: DataType.Double, value: 4 },
        ],
    });
    print({
        read: value.value.value,
        readStatus: value.statusCode.value,
        callStatus: call.statusCode.value,
        outputs: (call.outputArguments || []).map((v) => v.value),
    });
    await session.close();
    await client.disconnect();
    removePki();
    process.exit(0);
} catch (error) {
    print({ error: String(error && error.message ? error.message : error) });
    removePki();
    process.exit(1);
}
