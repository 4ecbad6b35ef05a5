// A node-opcua server for the UI scripts that offers certificate sign-in on its secure endpoints
// and refuses every user certificate (its user PKI folder trusts none), while it accepts every
// client's application certificate. Usage: node certificate_refusing_peer.mjs PORT
// Prints "READY" on standard output once it listens; stops on SIGTERM or when the process that
// started it is gone.
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { nodeOpcua, serverPort, stopWithParent } from "./node-opcua.mjs";

const port = serverPort("certificate_refusing_peer.mjs");
const { OPCUAServer, OPCUACertificateManager, nodesets } = nodeOpcua();

const folder = mkdtempSync(path.join(os.tmpdir(), "xq-refusing-peer-"));
const userCertificateManager = new OPCUACertificateManager({
  rootFolder: path.join(folder, "user-pki"),
  automaticallyAcceptUnknownCertificate: false,
});
await userCertificateManager.initialize();

const server = new OPCUAServer({
  port,
  nodeset_filename: [nodesets.standard],
  serverInfo: { applicationUri: "urn:xq:ui-refusing-peer", applicationName: { text: "xq UI refusing peer" } },
  allowAnonymous: true,
  serverCertificateManager: new OPCUACertificateManager({
    rootFolder: path.join(folder, "pki"),
    automaticallyAcceptUnknownCertificate: true,
  }),
  userCertificateManager,
});
await server.initialize();
await server.start();
process.stdout.write("READY\n");

stopWithParent(server, () => rmSync(folder, { recursive: true, force: true }));
