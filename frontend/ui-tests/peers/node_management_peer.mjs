// A node-opcua server whose node management answers as badly behaved servers do, chosen by
// what is asked for. Usage: node node_management_peer.mjs PORT
//   Objects/Editable (ns=1;s=Editable), a folder holding
//     ns=1;s=Guarded "Guarded"   an object whose deletion is refused (BadUserAccessDenied)
//     ns=1;s=Hollow  "Hollow"    an object whose deletion is answered Good with no result at all
//     ns=1;s=Plain   "Plain"     an object that is deleted as asked
//   AddNodes of a browse name "Empty" is answered Good with no result at all, of "Refused" with
//   the result BadUserAccessDenied; any other name is added as an Object (ns=1;s=<name>)
//   organised by the parent asked for, and answered Good.
// Endpoint None, anonymous users. Prints "READY" on standard output once it listens; stops on
// SIGTERM or when the process that started it is gone.

import { nodeOpcua, peerCertificateManager, serverPort, stopWithParent } from "./node-opcua.mjs";

const port = serverPort("node_management_peer.mjs");
const { OPCUAServer, OPCUACertificateManager, nodesets, StatusCodes, NodeId, AddNodesResponse, DeleteNodesResponse, MessageSecurityMode, SecurityPolicy } =
  nodeOpcua();

const server = new OPCUAServer({
  port,
  nodeset_filename: [nodesets.standard],
  serverInfo: { applicationUri: "urn:xq:node-management-peer", applicationName: { text: "xq node management peer" } },
  allowAnonymous: true,
  securityModes: [MessageSecurityMode.None],
  securityPolicies: [SecurityPolicy.None],
  serverCertificateManager: peerCertificateManager(OPCUACertificateManager, "node-management-peer"),
});

await server.initialize();
const addressSpace = server.engine.addressSpace;
const namespace = addressSpace.registerNamespace("urn:xq:node-management-peer");
const editable = namespace.addObject({
  organizedBy: addressSpace.rootFolder.objects,
  nodeId: "s=Editable",
  browseName: "Editable",
  typeDefinition: "FolderType",
});
for (const name of ["Guarded", "Hollow", "Plain"]) namespace.addObject({ organizedBy: editable, nodeId: "s=" + name, browseName: name });

const answer = (channel, message, response) => channel.send_response("MSG", response, message, () => {});

server._on_AddNodesRequest = (message, channel) => {
  const results = [];
  for (const item of message.request.nodesToAdd ?? []) {
    const name = item.browseName.name;
    if (name === "Empty") return answer(channel, message, new AddNodesResponse({ results: [] }));
    if (name === "Refused") {
      results.push({ statusCode: StatusCodes.BadUserAccessDenied });
      continue;
    }
    const parent = addressSpace.findNode(item.parentNodeId.toString());
    const added = namespace.addObject({ organizedBy: parent, nodeId: "s=" + name, browseName: name });
    results.push({ statusCode: StatusCodes.Good, addedNodeId: added.nodeId });
  }
  answer(channel, message, new AddNodesResponse({ results }));
};

server._on_DeleteNodesRequest = (message, channel) => {
  const results = [];
  for (const item of message.request.nodesToDelete ?? []) {
    const id = item.nodeId.toString();
    if (id === "ns=1;s=Hollow") return answer(channel, message, new DeleteNodesResponse({ results: [] }));
    if (id === "ns=1;s=Guarded") {
      results.push(StatusCodes.BadUserAccessDenied);
      continue;
    }
    const node = addressSpace.findNode(item.nodeId);
    if (!node) {
      results.push(StatusCodes.BadNodeIdUnknown);
      continue;
    }
    addressSpace.deleteNode(node);
    results.push(StatusCodes.Good);
  }
  answer(channel, message, new DeleteNodesResponse({ results }));
};

await server.start();
process.stdout.write("READY\n");
stopWithParent(server);
