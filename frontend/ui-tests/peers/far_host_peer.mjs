// A node-opcua server that names itself by a host the client cannot reach, as a server in a
// container or behind a gateway does. Usage: node far_host_peer.mjs PORT
//   its endpoints' URLs carry the host "xq-far-host.invalid" instead of the one it is reached by,
//   and 199 more endpoints "opc.tcp://gateway-NNN.invalid:4840" (NNN from 001) are advertised
//   beside it: GetEndpoints answers 200 endpoints, all of security None
//   the first XQ_FAR_HOST_PEER_SLOW_FINDS FindServers requests (default 0) are answered only 20 s
//   after they came, the later ones at once
// XQ_FAR_HOST_PEER_HOSTNAME names another host for its endpoints' URLs.
//   Objects/FarHost (ns=1;s=FarHost) with ns=1;s=Reading "Reading", a Double of 42.5
// Anonymous users. Prints "READY" on standard output once it listens; stops on SIGTERM or when
// the process that started it is gone.

import { nodeOpcua, peerCertificateManager, serverPort, stopWithParent } from "./node-opcua.mjs";

const port = serverPort("far_host_peer.mjs");
const { OPCUAServer, OPCUACertificateManager, nodesets, DataType, Variant, MessageSecurityMode, SecurityPolicy } = nodeOpcua();

const gateways = Array.from({ length: 199 }, (_, i) => `opc.tcp://gateway-${String(i + 1).padStart(3, "0")}.invalid:4840`);

const server = new OPCUAServer({
  port,
  hostname: process.env.XQ_FAR_HOST_PEER_HOSTNAME || "xq-far-host.invalid",
  advertisedEndpoints: gateways,
  nodeset_filename: [nodesets.standard],
  serverInfo: { applicationUri: "urn:xq:far-host-peer", applicationName: { text: "xq far host peer" } },
  allowAnonymous: true,
  securityModes: [MessageSecurityMode.None],
  securityPolicies: [SecurityPolicy.None],
  serverCertificateManager: peerCertificateManager(OPCUACertificateManager, "far-host-peer"),
});

await server.initialize();
const addressSpace = server.engine.addressSpace;
const namespace = addressSpace.registerNamespace("urn:xq:far-host-peer");
const peer = namespace.addObject({ organizedBy: addressSpace.rootFolder.objects, nodeId: "s=FarHost", browseName: "FarHost" });
namespace.addVariable({
  componentOf: peer,
  nodeId: "s=Reading",
  browseName: "Reading",
  dataType: "Double",
  value: new Variant({ dataType: DataType.Double, value: 42.5 }),
});

let slowFinds = Number(process.env.XQ_FAR_HOST_PEER_SLOW_FINDS ?? 0);
const findServers = server._on_FindServersRequest.bind(server);
server._on_FindServersRequest = (message, channel) => {
  if (slowFinds <= 0) return findServers(message, channel);
  slowFinds -= 1;
  setTimeout(() => findServers(message, channel), 20000);
};

await server.start();
process.stdout.write("READY\n");
stopWithParent(server);
