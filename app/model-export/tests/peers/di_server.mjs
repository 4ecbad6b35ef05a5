// node-opcua serving the standard nodeset and the Devices (DI) model from node-opcua-nodesets,
// for the comparison of a crawled export with the published DI NodeSet2 file.
// Usage: node di_server.mjs PORT
// Prints "READY <path of the DI NodeSet2 file it loaded>" on standard output once it listens;
// stops on SIGTERM or when the test process that started it is gone.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { peerCertificateManager } from "../../../../xq-cpp/testing/peers/peer_pki.mjs";

// Standard output carries only the ready line; the peer's own logging goes to standard error.
console.log = console.info = console.warn = (...items) => console.error(...items);

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../../../test-peers/package.json"));
const { OPCUAServer, OPCUACertificateManager, nodesets } = require("node-opcua");

const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0) {
    console.error("usage: node di_server.mjs PORT");
    process.exit(2);
}

const server = new OPCUAServer({
    port,
    serverCertificateManager: peerCertificateManager(OPCUACertificateManager, "di-server"),
    nodeset_filename: [nodesets.standard, nodesets.di],
    serverInfo: { applicationUri: "urn:xq:test:node-opcua-di" },
});
await server.initialize();
await server.start();
process.stdout.write("READY " + nodesets.di + "\n");

const stop = async () => {
    await server.shutdown(0);
    process.exit(0);
};
process.on("SIGTERM", stop);
const parent = process.ppid;
setInterval(() => {
    if (process.ppid !== parent) stop();
}, 1000);
