// An independent OPC UA server for the client tests: node-opcua with the standard nodeset and
// one writable Int32 variable (ns=1;i=50001). Usage: node node_opcua_server.mjs PORT
// Prints "READY" on standard output once it listens; stops on SIGTERM or when the test process
// that started it is gone.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

// Standard output carries only the ready line; the peer's own logging goes to standard error.
console.log = console.info = console.warn = (...items) => console.error(...items);

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../../../test-peers/package.json"));
const { OPCUAServer, nodesets, DataType, Variant, StatusCodes } = require("node-opcua");

const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0) {
    console.error("usage: node node_opcua_server.mjs PORT");
    process.exit(2);
}

const server = new OPCUAServer({
    port,
    nodeset_filename: [nodesets.standard],
    serverInfo: { applicationUri: "urn:xq:test:node-opcua" },
    serverCapabilities: {
        operationLimits: { maxNodesPerRead: 900, maxNodesPerWrite: 400, maxNodesPerBrowse: 150 },
    },
});

await server.initialize();
const addressSpace = server.engine.addressSpace;
const namespace = addressSpace.getOwnNamespace();
let value = 7;
namespace.addVariable({
    organizedBy: addressSpace.rootFolder.objects,
    minimumSamplingInterval: 100,
    nodeId: "i=50001",
    browseName: "Value",
    dataType: "Int32",
    accessLevel: "CurrentRead | CurrentWrite",
    userAccessLevel: "CurrentRead | CurrentWrite",
    value: {
        get: () => new Variant({ dataType: DataType.Int32, value }),
        set: (variant) => {
            value = variant.value;
            return StatusCodes.Good;
        },
    },
});
await server.start();
process.stdout.write("READY\n");

const stop = async () => {
    await server.shutdown(0);
    process.exit(0);
};
process.on("SIGTERM", stop);
const parent = process.ppid;
setInterval(() => {
    if (process.ppid !== parent) stop();
}, 1000);
