// An independent OPC UA server for the subscription tests: node-opcua with the standard
// nodeset and one Int32 variable (ns=1;i=50001) that counts up every 50 ms.
// Usage: node node_opcua_server.mjs PORT. Prints "READY" on standard output once it listens;
// stops on SIGTERM or when the process that started it is gone.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

console.log = console.info = console.warn = (...items) => console.error(...items);

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../../../test-peers/package.json"));
const { OPCUAServer, nodesets, DataType, Variant } = require("node-opcua");

const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0) {
    console.error("usage: node node_opcua_server.mjs PORT");
    process.exit(2);
}

const server = new OPCUAServer({ port, nodeset_filename: [nodesets.standard] });
await server.initialize();
const addressSpace = server.engine.addressSpace;
const namespace = addressSpace.getOwnNamespace();
let value = 0;
const variable = namespace.addVariable({
    organizedBy: addressSpace.rootFolder.objects,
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
