// node-opcua as a server that sends what a workbench must still explain: the standard nodeset,
// application URI "urn:xq:test:node-opcua", and in ns=1
//   i=51001  Object "Machine" with the method i=51002 "Start": no inputs, declared by an
//            InputArguments property whose value is an empty ExtensionObject array (as node-opcua
//            writes an empty Argument array), and one output "Accepted" (Boolean)
//   i=51010  String variable "Huge": 16 MiB of "x", then every 500 ms one more character
//            changes, so that a subscription keeps receiving values too large for the page
//   i=51011  Int32 variable "Small": counts up every 500 ms (a value the page takes)
// Usage: node hostile_peer.mjs PORT. Prints "READY" on standard output once it listens; stops
// on SIGTERM or when the test process that started it is gone.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { peerCertificateManager } from "../../../../xq-cpp/testing/peers/peer_pki.mjs";

console.log = console.info = console.warn = (...items) => console.error(...items);

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../../../test-peers/package.json"));
const { OPCUAServer, OPCUACertificateManager, nodesets, DataType, Variant, VariantArrayType, StatusCodes } = require("node-opcua");

const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0) {
    console.error("usage: node hostile_peer.mjs PORT");
    process.exit(2);
}

const hugeLength = 16 * 1024 * 1024;
const server = new OPCUAServer({
    port,
    serverCertificateManager: peerCertificateManager(OPCUACertificateManager, "hostile-peer"),
    nodeset_filename: [nodesets.standard],
    serverInfo: { applicationUri: "urn:xq:test:node-opcua" },
    // Room for the 16 MiB value in one message.
    maxMessageSize: 64 * 1024 * 1024,
    maxChunkCount: 4096,
});

await server.initialize();
const addressSpace = server.engine.addressSpace;
const namespace = addressSpace.getOwnNamespace();
const organizedBy = addressSpace.rootFolder.objects;

const machine = namespace.addObject({ organizedBy, nodeId: "i=51001", browseName: "Machine" });
const start = namespace.addMethod(machine, {
    nodeId: "i=51002",
    browseName: "Start",
    outputArguments: [{ name: "Accepted", dataType: DataType.Boolean, valueRank: -1 }],
});
start.bindMethod((inputs, context, callback) => {
    callback(null, {
        statusCode: StatusCodes.Good,
        outputArguments: [{ dataType: DataType.Boolean, value: true }],
    });
});
// An InputArguments property holding an empty array, whatever node-opcua made of "no inputs".
let inputs = start.getPropertyByName("InputArguments");
if (!inputs) {
    inputs = namespace.addVariable({
        propertyOf: start,
        browseName: { name: "InputArguments", namespaceIndex: 0 },
        dataType: "Argument",
        valueRank: 1,
        arrayDimensions: [0],
        typeDefinition: "PropertyType",
    });
}
inputs.setValueFromSource(new Variant({ dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array, value: [] }));

const huge = Buffer.alloc(hugeLength, "x");
let turn = 0;
const hugeVariable = namespace.addVariable({
    organizedBy,
    nodeId: "i=51010",
    browseName: "Huge",
    dataType: "String",
    minimumSamplingInterval: 100,
    value: new Variant({ dataType: DataType.String, value: huge.toString("latin1") }),
});
let small = 0;
const smallVariable = namespace.addVariable({
    organizedBy,
    nodeId: "i=51011",
    browseName: "Small",
    dataType: "Int32",
    minimumSamplingInterval: 100,
    value: new Variant({ dataType: DataType.Int32, value: small }),
});
setInterval(() => {
    turn += 1;
    huge[turn % hugeLength] = 0x61 + (turn % 26);
    hugeVariable.setValueFromSource(new Variant({ dataType: DataType.String, value: huge.toString("latin1") }));
    small += 1;
    smallVariable.setValueFromSource(new Variant({ dataType: DataType.Int32, value: small }));
}, 500);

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
