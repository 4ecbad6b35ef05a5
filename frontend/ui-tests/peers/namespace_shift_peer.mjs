// A node-opcua server whose NamespaceArray changes each time it is started again at the same
// port, as a server's does after an update adds a namespace ahead of the plant's or drops one.
// Usage: node namespace_shift_peer.mjs PORT
//   first start:  ns=2 "urn:xq:shift-plant"   Objects/Plant/Temperature (s=Temperature) 21.5
//   second start: ns=2 "urn:xq:shift-other"   Objects/Other/Temperature (s=Temperature) -999
//                 ns=3 "urn:xq:shift-plant"   Objects/Plant/Temperature (s=Temperature) 21.5
//   later starts: ns=2 "urn:xq:shift-other"   Objects/Other/Temperature (s=Temperature) -999
// (ns=1 is the server's own)
// so that a node id saved by index names the other namespace's Temperature after a restart.
// Each namespace also has an event type ShiftEventType (s=ShiftEventType) with a property
// Reading, and the Server object reports one event of each type a second, its Reading the
// namespace's Temperature and its Message "plant" or "other".
// How many starts came before is counted in a file in the run's home, one per port. Endpoint
// None, anonymous users. Prints "READY" once it listens; stops on SIGTERM or when the process that
// started it is gone.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { nodeOpcua, peerCertificateManager, serverPort, stopWithParent } from "./node-opcua.mjs";

const port = serverPort("namespace_shift_peer.mjs");
const { OPCUAServer, OPCUACertificateManager, DataType, nodesets } = nodeOpcua();

const counter = path.join(process.env.HOME || os.tmpdir(), `namespace-shift-peer-${port}`);
const before = fs.existsSync(counter) ? Number(fs.readFileSync(counter, "utf8")) || 0 : 0;
fs.writeFileSync(counter, `${before + 1}\n`);

const server = new OPCUAServer({
  port,
  nodeset_filename: [nodesets.standard],
  serverInfo: { applicationUri: "urn:xq:namespace-shift-peer", applicationName: { text: "xq namespace shift peer" } },
  allowAnonymous: true,
  serverCertificateManager: peerCertificateManager(OPCUACertificateManager, "namespace-shift-peer"),
});

await server.initialize();
const addressSpace = server.engine.addressSpace;

const eventTypes = [];
const folderWithTemperature = (uri, name, value) => {
  const namespace = addressSpace.registerNamespace(uri);
  const folder = namespace.addObject({ organizedBy: addressSpace.rootFolder.objects, nodeId: `s=${name}`, browseName: name });
  namespace.addVariable({ componentOf: folder, nodeId: "s=Temperature", browseName: "Temperature", dataType: "Double", value: { dataType: "Double", value } });
  const eventType = namespace.addEventType({ nodeId: "s=ShiftEventType", browseName: "ShiftEventType", subtypeOf: "BaseEventType" });
  namespace.addVariable({ propertyOf: eventType, nodeId: "s=ShiftEventType_Reading", browseName: "Reading", dataType: "Double", modellingRule: "Mandatory" });
  eventTypes.push({ eventType, value, message: name.toLowerCase() });
};
if (before > 0) folderWithTemperature("urn:xq:shift-other", "Other", -999);
if (before < 2) folderWithTemperature("urn:xq:shift-plant", "Plant", 21.5);

await server.start();
const serverObject = addressSpace.rootFolder.objects.server;
setInterval(() => {
  for (const { eventType, value, message } of eventTypes) {
    serverObject.raiseEvent(eventType, {
      message: { dataType: DataType.LocalizedText, value: { text: message } },
      reading: { dataType: DataType.Double, value },
    });
  }
}, 1000);
process.stdout.write("READY\n");
stopWithParent(server);
