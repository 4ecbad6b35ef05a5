// What the UI scripts' node-opcua peers and checks start from: node-opcua as test-peers/
// installs it, and a server's one argument, its port.
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export { peerCertificateManager } from "../../../xq-cpp/testing/peers/peer_pki.mjs";

// node-opcua from test-peers/, where setup installs it.
export const nodeOpcua = () => createRequire(path.join(here, "../../../test-peers/package.json"))("node-opcua");

// A server's port from its command line (`node SCRIPT PORT`). Standard output then carries
// only the ready line: the peer's own logging, node-opcua's included, goes to standard error.
// Called before node-opcua is loaded, which logs as it loads.
export function serverPort(script) {
  console.log = console.info = console.warn = (...items) => console.error(...items);
  const port = Number(process.argv[2]);
  if (!Number.isInteger(port) || port <= 0) {
    console.error(`usage: node ${script} PORT`);
    process.exit(2);
  }
  return port;
}

// A server stopped on SIGTERM or once the process that started it is gone; `cleanup` runs
// after its shutdown.
export function stopWithParent(server, cleanup = () => {}) {
  const stop = async () => {
    await server.shutdown(0);
    cleanup();
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  const parent = process.ppid;
  setInterval(() => {
    if (process.ppid !== parent) stop();
  }, 1000);
}
