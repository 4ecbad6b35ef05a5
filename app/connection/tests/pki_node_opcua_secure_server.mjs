// node-opcua as an independent secure OPC UA server for the certificate store tests: its own
// certificate and key are given, its PKI folder trusts exactly the one client certificate
// given, and unknown clients are refused. ADVERTISED_HOST, when given, is the host name its
// endpoint URLs announce (it still listens on every address).
// Usage: node pki_node_opcua_secure_server.mjs PORT PKI_FOLDER SERVER_CERT_PEM SERVER_KEY_PEM CLIENT_CERT_DER [ADVERTISED_HOST]
// Prints "READY" on standard output once it listens; stops on SIGTERM or when its parent is gone.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

// Standard output carries only the ready line; the peer's own logging goes to standard error.
console.log = console.info = console.warn = (...items) => console.error(...items);

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "../../../test-peers/package.json"));
const { OPCUAServer, OPCUACertificateManager, nodesets } = require("node-opcua");

const [portText, pkiFolder, certificateFile, privateKeyFile, clientCertificate, advertisedHost] = process.argv.slice(2);
const port = Number(portText);
if (!Number.isInteger(port) || port <= 0 || !clientCertificate) {
    console.error("usage: node pki_node_opcua_secure_server.mjs PORT PKI_FOLDER SERVER_CERT_PEM SERVER_KEY_PEM CLIENT_CERT_DER [ADVERTISED_HOST]");
    process.exit(2);
}

const serverCertificateManager = new OPCUACertificateManager({
    rootFolder: pkiFolder,
    automaticallyAcceptUnknownCertificate: false,
});
await serverCertificateManager.initialize();
await serverCertificateManager.trustCertificate(readFileSync(clientCertificate));

const server = new OPCUAServer({
    port,
    nodeset_filename: [nodesets.standard],
    serverInfo: { applicationUri: "urn:xq:test:node-opcua" },
    certificateFile,
    privateKeyFile,
    serverCertificateManager,
    ...(advertisedHost ? { hostname: advertisedHost } : {}),
});

await server.initialize();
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
