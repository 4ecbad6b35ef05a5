// An independent OPC UA server for the UI scripts: node-opcua with the standard nodeset and
// namespace 1 "urn:xq:ui-peer". Usage: node ui_peer.mjs PORT
//   Objects/UiPeer (ns=1;s=UiPeer)     an object that notifies events
//   ns=1;s=Historized  "Historized"    Double with history: 50 stored values (0..49) one second
//                                      apart, ending at the start, then one more every second
//   ns=1;s=NoHistory   "NoHistory"     Double without history
//   ns=1;s=Setpoint    "Setpoint"      Double that may be written, 1.5 at the start
//   ns=1;s=ManyChildren "ManyChildren" a folder of 20,000 Int32 variables Child00000..Child19999
//   ns=1;s=Changing    "Changing"      a folder of 1,000 Double variables Changing0000..Changing0999
//                                      (ns=1;s=Changing0000...) that all change every 100 ms
//                                      with XQ_UI_PEER_CHANGING=1; with =fast the first 200
//                                      change every 10 ms and may be sampled as often
//   ns=1;s=Scale       "Scale"         method on UiPeer: Result (Double) = Value (Double) × Factor (UInt32)
//   ns=1;s=LargeValues "LargeValues"   a folder of values larger than a page shows whole, made on
//                                      their first read ("16 MiB" is 4 KiB short of it, which
//                                      node-opcua needs for the rest of its message):
//     ns=1;s=LargeBytes   ByteString of 16 MiB, byte i is (i × 31 + 7) mod 256
//     ns=1;s=LargeText    String of 16 MiB, "line NNNNNNN\n" lines of 13 characters
//     ns=1;s=LargeDoubles Double[1000000], element i is i / 4
//   the Server object raises a BaseEventType event every 500 ms: SourceName "UiPeer", Severity
//   100, 300, 500, 700, 900 in turn, Message "tick N" counting from 1
// With XQ_UI_PEER_BROWSE_PAGE=N a Browse that leaves the number of references to the server is
// answered N references at a time, the rest through BrowseNext, as servers that cap their answers do.
// On SIGUSR1 the server ends every session and deletes its subscriptions while the secure
// channels stay open, as a server's administrator ends them: each client's next request is
// answered BadSessionIdInvalid.
// Endpoints: None and every signed and encrypted policy node-opcua offers; anonymous users and
// the user "operator" with the password "ui-secret"; client certificates are accepted unseen.
// Prints "READY" on standard output once it listens; stops on SIGTERM or when the process that
// started it is gone.

import { nodeOpcua, peerCertificateManager, serverPort, stopWithParent } from "./node-opcua.mjs";

const port = serverPort("ui_peer.mjs");
const { OPCUAServer, OPCUACertificateManager, nodesets, DataType, Variant, StatusCodes } = nodeOpcua();

const server = new OPCUAServer({
  port,
  nodeset_filename: [nodesets.standard],
  serverInfo: { applicationUri: "urn:xq:ui-peer", applicationName: { text: "xq UI test peer" } },
  allowAnonymous: true,
  userManager: { isValidUser: (user, password) => user === "operator" && password === "ui-secret" },
  serverCertificateManager: peerCertificateManager(OPCUACertificateManager, "ui-peer"),
  // Room for the large values in one message, whatever limits the client asks for: a read of
  // one answers with about 17 MiB, and the first data changes of all three can come in one
  // publish answer of about 41 MiB. Without a message size node-opcua encodes nothing over
  // 16 MiB and answers such a publish with a fault, so the three values and every other
  // item's change in it never arrive.
  transportSettings: {
    adjustTransportLimits: (hello) => ({ ...hello, maxMessageSize: 64 * 1024 * 1024, maxChunkCount: 0 }),
  },
});

await server.initialize();
const addressSpace = server.engine.addressSpace;
const namespace = addressSpace.registerNamespace("urn:xq:ui-peer");
const serverObject = addressSpace.rootFolder.objects.server;

const peer = namespace.addObject({
  organizedBy: addressSpace.rootFolder.objects,
  nodeId: "s=UiPeer",
  browseName: "UiPeer",
  eventNotifier: 1,
});

const historized = namespace.addVariable({
  componentOf: peer,
  nodeId: "s=Historized",
  browseName: "Historized",
  dataType: "Double",
  accessLevel: "CurrentRead | HistoryRead",
  userAccessLevel: "CurrentRead | HistoryRead",
  historizing: true,
  minimumSamplingInterval: 100,
});
addressSpace.installHistoricalDataNode(historized, { maxOnlineValues: 10000 });
const started = Date.now();
let next = 0;
function record(timestamp) {
  historized.setValueFromSource(new Variant({ dataType: DataType.Double, value: next }), StatusCodes.Good,
    new Date(timestamp));
  next += 1;
}
for (let i = 0; i < 50; i += 1) record(started - (49 - i) * 1000);
setInterval(() => record(Date.now()), 1000);

namespace.addVariable({
  componentOf: peer,
  nodeId: "s=NoHistory",
  browseName: "NoHistory",
  dataType: "Double",
  accessLevel: "CurrentRead",
  userAccessLevel: "CurrentRead",
  value: new Variant({ dataType: DataType.Double, value: 1.5 }),
});

namespace.addVariable({
  componentOf: peer,
  nodeId: "s=Setpoint",
  browseName: "Setpoint",
  dataType: "Double",
  accessLevel: "CurrentRead | CurrentWrite",
  userAccessLevel: "CurrentRead | CurrentWrite",
  value: new Variant({ dataType: DataType.Double, value: 1.5 }),
});

const many = namespace.addObject({
  organizedBy: peer,
  nodeId: "s=ManyChildren",
  browseName: "ManyChildren",
  typeDefinition: "FolderType",
});
for (let i = 0; i < 20000; i += 1) {
  const name = "Child" + String(i).padStart(5, "0");
  namespace.addVariable({
    organizedBy: many,
    nodeId: "s=" + name,
    browseName: name,
    dataType: "Int32",
    value: new Variant({ dataType: DataType.Int32, value: i }),
  });
}

const large = namespace.addObject({
  organizedBy: peer,
  nodeId: "s=LargeValues",
  browseName: "LargeValues",
  typeDefinition: "FolderType",
});
const sixteenMiB = 16 * 1024 * 1024 - 4096;
const largeValues = [
  ["LargeBytes", DataType.ByteString, () => {
    const bytes = Buffer.alloc(sixteenMiB);
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 31 + 7) % 256;
    return bytes;
  }, -1],
  ["LargeText", DataType.String, () => {
    const lines = [];
    for (let i = 0; lines.length * 13 < sixteenMiB; i += 1) lines.push("line " + String(i).padStart(7, "0") + "\n");
    return lines.join("").slice(0, sixteenMiB);
  }, -1],
  ["LargeDoubles", DataType.Double, () => Float64Array.from({ length: 1000000 }, (_, i) => i / 4), 1],
];
for (const [name, dataType, make, valueRank] of largeValues) {
  let made;
  namespace.addVariable({
    organizedBy: large,
    nodeId: "s=" + name,
    browseName: name,
    dataType,
    valueRank,
    // Writable, so the value editor opens them for editing as a user with write access sees them.
    accessLevel: "CurrentRead | CurrentWrite",
    userAccessLevel: "CurrentRead | CurrentWrite",
    value: {
      get: () => {
        made ??= new Variant({ dataType, arrayType: valueRank === 1 ? 1 : undefined, value: make() });
        return made;
      },
      set: (variant) => {
        made = variant;
        return StatusCodes.Good;
      },
    },
  });
}
// Many items at a fast sampling rate: each variable steps by its own increment, so every
// sample differs from the last.
const changing = namespace.addObject({
  organizedBy: peer,
  nodeId: "s=Changing",
  browseName: "Changing",
  typeDefinition: "FolderType",
});
const changingValues = [];
// XQ_UI_PEER_CHANGING=fast: only the first 200 change, every 10 ms, and may be sampled as often.
const fastChanging = process.env.XQ_UI_PEER_CHANGING === "fast";
const fastCount = 200;
for (let i = 0; i < 1000; i += 1) {
  const name = "Changing" + String(i).padStart(4, "0");
  changingValues.push(
    namespace.addVariable({
      organizedBy: changing,
      nodeId: "s=" + name,
      browseName: name,
      dataType: "Double",
      minimumSamplingInterval: fastChanging && i < fastCount ? 10 : 100,
      value: new Variant({ dataType: DataType.Double, value: i }),
    }),
  );
}
// They change only for the monitoring load benchmark (XQ_UI_PEER_CHANGING=1): ten thousand
// updates a second keep node-opcua busy enough to slow every other UI test's browsing.
let step = 0;
if (process.env.XQ_UI_PEER_CHANGING === "1") setInterval(() => {
  step += 1;
  const now = new Date();
  changingValues.forEach((variable, i) => {
    variable.setValueFromSource(new Variant({ dataType: DataType.Double, value: i + step * 0.25 + i / 1000 }), StatusCodes.Good, now);
  });
}, 100);
if (fastChanging) setInterval(() => {
  step += 1;
  const now = new Date();
  changingValues.slice(0, fastCount).forEach((variable, i) => {
    variable.setValueFromSource(new Variant({ dataType: DataType.Double, value: i + step * 0.25 + i / 1000 }), StatusCodes.Good, now);
  });
}, 10);

const scale = namespace.addMethod(peer, {
  nodeId: "s=Scale",
  browseName: "Scale",
  inputArguments: [
    { name: "Value", dataType: DataType.Double, description: { text: "The value to scale" } },
    { name: "Factor", dataType: DataType.UInt32, description: { text: "The factor" } },
  ],
  outputArguments: [{ name: "Result", dataType: DataType.Double, description: { text: "Value × Factor" } }],
});
scale.bindMethod((inputs, context, callback) => {
  const result = inputs[0].value * inputs[1].value;
  callback(null, {
    statusCode: StatusCodes.Good,
    outputArguments: [new Variant({ dataType: DataType.Double, value: result })],
  });
});

const severities = [100, 300, 500, 700, 900];
let tick = 0;
setInterval(() => {
  tick += 1;
  serverObject.raiseEvent("BaseEventType", {
    sourceName: { dataType: DataType.String, value: "UiPeer" },
    sourceNode: { dataType: DataType.NodeId, value: peer.nodeId },
    message: { dataType: DataType.LocalizedText, value: { text: `tick ${tick}` } },
    severity: { dataType: DataType.UInt16, value: severities[(tick - 1) % severities.length] },
  });
}, 500);

const browsePage = Number(process.env.XQ_UI_PEER_BROWSE_PAGE || 0);
if (browsePage > 0) {
  const browse = server._on_BrowseRequest.bind(server);
  server._on_BrowseRequest = (message, channel) => {
    const request = message.request;
    if (!request.requestedMaxReferencesPerNode || request.requestedMaxReferencesPerNode > browsePage) {
      request.requestedMaxReferencesPerNode = browsePage;
    }
    return browse(message, channel);
  };
}

process.on("SIGUSR1", () => {
  for (const session of Object.values(server.engine._sessions)) {
    server.engine.closeSession(session.authenticationToken, true, "Terminated");
  }
});

await server.start();
process.stdout.write("READY\n");

stopWithParent(server);
