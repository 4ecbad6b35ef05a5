// A test peer's own certificate store: under the machine's temporary folder, named after the
// peer. A node-opcua server without one shares the store under the user's ~/.config with
// every other node-opcua server the user runs, and its own certificate is that of whichever
// server made it first: with another server's URI and host names, a secured connection to
// this one fails the client's checks.
import os from "node:os";
import path from "node:path";

export function peerCertificateManager(OPCUACertificateManager, name) {
    return new OPCUACertificateManager({
        rootFolder: path.join(os.tmpdir(), "xq-node-opcua-peers", name),
        automaticallyAcceptUnknownCertificate: true,
    });
}
