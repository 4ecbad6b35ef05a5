// A node-opcua server for the History pane at volume. Usage: node history_peer.mjs PORT
//   Objects/HistoryPeer (ns=1;s=HistoryPeer)
//   ns=1;s=Deep  "Deep"  Double with 150,000 stored values 20 ms apart (value i is i), the last
//                        one a second before the server started: the last hour holds them all
// Endpoint None, anonymous users. Prints "READY" on standard output once it listens; stops on
// SIGTERM or when the process that started it is gone.

import { nodeOpcua, peerCertificateManager, serverPort, stopWithParent } from "./node-opcua.mjs";

const port = serverPort("history_peer.mjs");
const { OPCUAServer, OPCUACertificateManager, nodesets, DataType, Variant, StatusCodes } = nodeOpcua();

const count = 150000;
const spacing = 20;

const server = new OPCUAServer({
  port,
  nodeset_filename: [nodesets.standard],
  serverInfo: { applicationUri: "urn:xq:history-peer", applicationName: { text: "xq history peer" } },
  allowAnonymous: true,
  serverCertificateManager: peerCertificateManager(OPCUACertificateManager, "history-peer"),
});

await server.initialize();
const addressSpace = server.engine.addressSpace;
const namespace = addressSpace.registerNamespace("urn:xq:history-peer");

const peer = namespace.addObject({
  organizedBy: addressSpace.rootFolder.objects,
  nodeId: "s=HistoryPeer",
  browseName: "HistoryPeer",
});

const deep = namespace.addVariable({
  componentOf: peer,
  nodeId: "s=Deep",
  browseName: "Deep",
  dataType: "Double",
  accessLevel: "CurrentRead | HistoryRead",
  userAccessLevel: "CurrentRead | HistoryRead",
  historizing: true,
});
addressSpace.installHistoricalDataNode(deep, { maxOnlineValues: count });
const last = Date.now() - 1000;
for (let i = 0; i < count; i += 1) {
  deep.setValueFromSource(new Variant({ dataType: DataType.Double, value: i }), StatusCodes.Good,
    new Date(last - (count - 1 - i) * spacing));
}

await server.start();
process.stdout.write("READY\n");
stopWithParent(server);
