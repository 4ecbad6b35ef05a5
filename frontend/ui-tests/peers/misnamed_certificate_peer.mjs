// A node-opcua server whose own certificate names another machine: its only host name is
// "xq-elsewhere.invalid", it holds no IP address, and its endpoints announce the host the
// client reaches it by, so no host check can pass it. Usage: node misnamed_certificate_peer.mjs PORT
// Endpoints: None and every signed and encrypted policy node-opcua offers; anonymous users, user
// names and user certificates (every client and user certificate is accepted unseen). Prints
// "READY" on standard output once it listens; stops on SIGTERM or when the process that started
// it is gone.
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { nodeOpcua, peerCertificateManager, serverPort, stopWithParent } from "./node-opcua.mjs";

const port = serverPort("misnamed_certificate_peer.mjs");
const { OPCUAServer, OPCUACertificateManager, nodesets } = nodeOpcua();

const applicationUri = "urn:xq:ui-misnamed-certificate-peer";
const serverCertificateManager = peerCertificateManager(OPCUACertificateManager, "misnamed-certificate-peer");
await serverCertificateManager.initialize();
const userCertificateManager = peerCertificateManager(OPCUACertificateManager, "misnamed-certificate-peer-users");
await userCertificateManager.initialize();

// A certificate of its own for every run, beside the store's key.
const folder = mkdtempSync(path.join(os.tmpdir(), "xq-misnamed-certificate-peer-"));
const certificateFile = path.join(folder, "server.pem");
await serverCertificateManager.createSelfSignedCertificate({
  outputFile: certificateFile,
  subject: "/CN=xq misnamed certificate peer/O=xq UI test",
  applicationUri,
  dns: ["xq-elsewhere.invalid"],
  ip: [],
  startDate: new Date(Date.now() - 3600 * 1000),
  validity: 30,
});

const server = new OPCUAServer({
  port,
  hostname: "127.0.0.1",
  nodeset_filename: [nodesets.standard],
  serverInfo: { applicationUri, applicationName: { text: "xq UI misnamed certificate peer" } },
  allowAnonymous: true,
  certificateFile,
  privateKeyFile: serverCertificateManager.privateKey,
  serverCertificateManager,
  userCertificateManager,
  userManager: { isValidUser: (name, password) => name === "operator" && password === "ui-secret" },
});
await server.initialize();
await server.start();
process.stdout.write("READY\n");

stopWithParent(server, () => rmSync(folder, { recursive: true, force: true }));
