// An independent OPC UA server for the SDK's tests: node-opcua with the standard nodeset,
// namespace URI "urn:xq:test:node-opcua", operation limits, and one Int32 variable
// ns=1;i=50001. Usage: node node_opcua_server.mjs PORT [writable|counter]
//   writable (default): "Value", read and write, starts at 7
//   counter:            "Counter", read only, counts up from 0 every 50 ms; the Server object
//                       also raises a BaseEventType event every 200 ms, Severity 300 and the
//                       Message "tick N"
// Prints "READY" on standard output once it listens; stops on SIGTERM or when the test process
// that started it is gone.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { peerCertificateManager } from "./peer_pki.mjs";

// Standard output carries only the ready line; the peer's own logging goes to standard error.
console.log = console.info = console.warn = (...items) => console.error(...items);

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../../test-peers/package.json"));
const { OPCUAServer, OPCUACertificateManager, nodesets, DataType, Variant, StatusCodes } = require("node-opcua");

const usage = "usage: node node_opcua_server.mjs PORT [writable|counter]";
const port = Number(process.argv[2]);
const kind = process.argv[3] ?? "writable";
if (!Number.isInteger(port) || port <= 0 || !["writable", "counter"].includes(kind)) {
    console.error(usage);
    process.exit(2);
}

const server = new OPCUAServer({
    port,
    serverCertificateManager: peerCertificateManager(OPCUACertificateManager, "test-node-opcua"),
    nodeset_filename: [nodesets.standard],
    serverInfo: { applicationUri: "urn:xq:test:node-opcua" },
    serverCapabilities: {
        operationLimits: { maxNodesPerRead: 900, maxNodesPerWrite: 400, maxNodesPerBrowse: 150 },
    },
});

await server.initialize();
const addressSpace = server.engine.addressSpace;
const namespace = addressSpace.getOwnNamespace();
const organizedBy = addressSpace.rootFolder.objects;

if (kind === "writable") {
    let value = 7;
    namespace.addVariable({
        organizedBy,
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
} else {
    let value = 0;
    const variable = namespace.addVariable({
        organizedBy,
        minimumSamplingInterval: 50,
        nodeId: "i=50001",
        browseName: "Counter",
        dataType: "Int32",
        value: new Variant({ dataType: DataType.Int32, value }),
    });
    setInterval(() => {
        value += 1;
        variable.setValueFromSource(new Variant({ dataType: DataType.Int32, value }));
    }, 50);
    let tick = 0;
    const serverObject = addressSpace.rootFolder.objects.server;
    setInterval(() => {
        tick += 1;
        serverObject.raiseEvent("BaseEventType", {
            message: { dataType: DataType.LocalizedText, value: { text: `tick ${tick}` } },
            severity: { dataType: DataType.UInt16, value: 300 },
        });
    }, 200);
}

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
