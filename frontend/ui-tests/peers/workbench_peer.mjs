// An independent OPC UA server for the UI scripts that call methods of many typed arguments and
// take a flood of events: node-opcua with the standard nodeset and namespace 1
// "urn:xq:workbench-peer". Usage: node workbench_peer.mjs PORT
//   Objects/Bench (ns=1;s=Bench)   an object with these methods:
//     ns=1;s=Summarise  Values (Int32[]), Data (ByteString), Span (Range), Label (String)
//                       → Count (UInt32) the values, Sum (Double) of them, Bytes (UInt32) the
//                       length of Data, Text (String) "<Label> <low>..<high>"
//     ns=1;s=Refuse     no inputs; answers BadInvalidState
//     ns=1;s=Listing    Count (UInt32) → Lines (String[]) "line 1" … "line <Count>" (at most 200,000)
//   the Server object raises BaseEventType events, SourceName "Bench", Message "flood N" counting
//   from 1, XQ_WORKBENCH_PEER_EVENTS a second (default 0: none), in batches every 10 ms.
// Endpoints: None only; anonymous users. Prints "READY" on standard output once it listens;
// stops on SIGTERM or when the process that started it is gone.

import { nodeOpcua, peerCertificateManager, serverPort, stopWithParent } from "./node-opcua.mjs";

const port = serverPort("workbench_peer.mjs");
const { OPCUAServer, OPCUACertificateManager, nodesets, DataType, Variant, VariantArrayType, StatusCodes, MessageSecurityMode, SecurityPolicy, resolveNodeId } =
  nodeOpcua();

const server = new OPCUAServer({
  port,
  nodeset_filename: [nodesets.standard],
  serverCertificateManager: peerCertificateManager(OPCUACertificateManager, "workbench-peer"),
  serverInfo: { applicationUri: "urn:xq:workbench-peer", applicationName: { text: "xq workbench test peer" } },
  allowAnonymous: true,
  securityModes: [MessageSecurityMode.None],
  securityPolicies: [SecurityPolicy.None],
});

await server.initialize();
const addressSpace = server.engine.addressSpace;
const namespace = addressSpace.registerNamespace("urn:xq:workbench-peer");
const serverObject = addressSpace.rootFolder.objects.server;

const bench = namespace.addObject({
  organizedBy: addressSpace.rootFolder.objects,
  nodeId: "s=Bench",
  browseName: "Bench",
});

const summarise = namespace.addMethod(bench, {
  nodeId: "s=Summarise",
  browseName: "Summarise",
  inputArguments: [
    { name: "Values", dataType: DataType.Int32, valueRank: 1, arrayDimensions: [0], description: { text: "The values to count and add" } },
    { name: "Data", dataType: DataType.ByteString, description: { text: "Bytes to measure" } },
    { name: "Span", dataType: resolveNodeId("Range"), description: { text: "A range to print" } },
    { name: "Label", dataType: DataType.String, description: { text: "A label to print" } },
  ],
  outputArguments: [
    { name: "Count", dataType: DataType.UInt32 },
    { name: "Sum", dataType: DataType.Double },
    { name: "Bytes", dataType: DataType.UInt32 },
    { name: "Text", dataType: DataType.String },
  ],
});
summarise.bindMethod((inputs, context, callback) => {
  const values = Array.from(inputs[0].value ?? []);
  const data = inputs[1].value ?? Buffer.alloc(0);
  const span = inputs[2].value;
  callback(null, {
    statusCode: StatusCodes.Good,
    outputArguments: [
      new Variant({ dataType: DataType.UInt32, value: values.length }),
      new Variant({ dataType: DataType.Double, value: values.reduce((sum, value) => sum + value, 0) }),
      new Variant({ dataType: DataType.UInt32, value: data.length }),
      new Variant({ dataType: DataType.String, value: `${inputs[3].value ?? ""} ${span?.low}..${span?.high}` }),
    ],
  });
});

const refuse = namespace.addMethod(bench, { nodeId: "s=Refuse", browseName: "Refuse", inputArguments: [], outputArguments: [] });
refuse.bindMethod((inputs, context, callback) => callback(null, { statusCode: StatusCodes.BadInvalidState }));

const listing = namespace.addMethod(bench, {
  nodeId: "s=Listing",
  browseName: "Listing",
  inputArguments: [{ name: "Count", dataType: DataType.UInt32, description: { text: "How many lines" } }],
  outputArguments: [{ name: "Lines", dataType: DataType.String, valueRank: 1, arrayDimensions: [0] }],
});
listing.bindMethod((inputs, context, callback) => {
  const count = Math.min(inputs[0].value, 200000);
  callback(null, {
    statusCode: StatusCodes.Good,
    outputArguments: [new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array,
      value: Array.from({ length: count }, (_, i) => `line ${i + 1}`) })],
  });
});

const perSecond = Number(process.env.XQ_WORKBENCH_PEER_EVENTS || 0);
let raised = 0;
if (perSecond > 0) {
  const started = Date.now();
  setInterval(() => {
    const due = Math.floor(((Date.now() - started) / 1000) * perSecond);
    for (; raised < due; ) {
      raised += 1;
      serverObject.raiseEvent("BaseEventType", {
        sourceName: { dataType: DataType.String, value: "Bench" },
        sourceNode: { dataType: DataType.NodeId, value: bench.nodeId },
        message: { dataType: DataType.LocalizedText, value: { text: `flood ${raised}` } },
        severity: { dataType: DataType.UInt16, value: 100 + (raised % 9) * 100 },
      });
    }
  }, 10);
}

await server.start();
process.stdout.write("READY\n");

stopWithParent(server);
