// A node-opcua server that makes itself a new application certificate every time it starts (its
// PKI folder is a fresh one), as a server that was reinstalled at the same address looks to a
// client that trusted it before. Usage: node fresh_certificate_peer.mjs PORT
// Endpoints: None and every signed and encrypted policy node-opcua offers; anonymous users;
// client certificates are accepted unseen. Prints "READY" on standard output once it listens;
// stops on SIGTERM or when the process that started it is gone.
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { nodeOpcua, serverPort, stopWithParent } from "./node-opcua.mjs";

const port = serverPort("fresh_certificate_peer.mjs");
const { OPCUAServer, OPCUACertificateManager, nodesets } = nodeOpcua();

const folder = mkdtempSync(path.join(os.tmpdir(), "xq-fresh-certificate-peer-"));
const server = new OPCUAServer({
  port,
  nodeset_filename: [nodesets.standard],
  serverInfo: { applicationUri: "urn:xq:ui-fresh-certificate-peer", applicationName: { text: "xq UI fresh certificate peer" } },
  allowAnonymous: true,
  serverCertificateManager: new OPCUACertificateManager({
    rootFolder: path.join(folder, "pki"),
    automaticallyAcceptUnknownCertificate: true,
  }),
});
await server.initialize();
await server.start();
process.stdout.write("READY\n");

stopWithParent(server, () => rmSync(folder, { recursive: true, force: true }));
