// node-opcua as a server that announces its shutdown and comes back: 1.5 s after the first
// session is activated it shuts down with a delay of 3 s (its ServerStatus.State reads Shutdown
// meanwhile), then starts again on the same port and stays.
// Usage: node announcing_peer.mjs PORT. Prints "READY" on standard output once it listens; stops
// on SIGTERM or when the test process that started it is gone.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { peerCertificateManager } from "../../../../xq-cpp/testing/peers/peer_pki.mjs";

console.log = console.info = console.warn = (...items) => console.error(...items);

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../../../test-peers/package.json"));
const { OPCUAServer, OPCUACertificateManager, nodesets } = require("node-opcua");

const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0) {
    console.error("usage: node announcing_peer.mjs PORT");
    process.exit(2);
}

async function serve() {
    const server = new OPCUAServer({
        port,
        serverCertificateManager: peerCertificateManager(OPCUACertificateManager, "announcing-peer"),
        nodeset_filename: [nodesets.standard],
        serverInfo: { applicationUri: "urn:xq:test:node-opcua" },
    });
    await server.initialize();
    await server.start();
    return server;
}

let current = await serve();
process.stdout.write("READY\n");
current.once("session_activated", () => {
    setTimeout(async () => {
        const first = current;
        await first.shutdown(3000);
        current = await serve();
    }, 1500);
});

const stop = async () => {
    await current.shutdown(0);
    process.exit(0);
};
process.on("SIGTERM", stop);
const parent = process.ppid;
setInterval(() => {
    if (process.ppid !== parent) stop();
}, 1000);
