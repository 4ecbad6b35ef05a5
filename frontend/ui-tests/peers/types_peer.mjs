// An independent OPC UA server whose variables are declared with abstract and derived data
// types, for the UI scripts that write across the type hierarchy: node-opcua with the standard
// nodeset and namespace 1 "urn:xq:types-peer". Usage: node types_peer.mjs PORT
//   Objects/TypesPeer (ns=1;s=TypesPeer) holds, each writable by anyone unless noted:
//   ns=1;s=IntegerValue   DataType Integer (i=27),  value Int32 -7
//   ns=1;s=UIntegerValue  DataType UInteger (i=28), value UInt32 7
//   ns=1;s=NumberValue    DataType Number (i=26),   value Double 2.5
//   ns=1;s=DurationValue  DataType Duration (i=290), value Double 250
//   ns=1;s=UtcTimeValue   DataType UtcTime (i=294),  value 2026-01-01T00:00:00Z
//   ns=1;s=ReadOnlyValue  DataType Double, AccessLevel and UserAccessLevel CurrentRead only
// types_check.mjs reads what a test wrote back with node-opcua's client. Prints "READY" on
// standard output once it listens; stops on SIGTERM or when the process that started it is gone.

import { nodeOpcua, peerCertificateManager, serverPort, stopWithParent } from "./node-opcua.mjs";

const port = serverPort("types_peer.mjs");
const { OPCUAServer, OPCUACertificateManager, nodesets, DataType, Variant } = nodeOpcua();

const server = new OPCUAServer({
  port,
  nodeset_filename: [nodesets.standard],
  serverInfo: { applicationUri: "urn:xq:types-peer", applicationName: { text: "xq types test peer" } },
  allowAnonymous: true,
  serverCertificateManager: peerCertificateManager(OPCUACertificateManager, "types-peer"),
});

await server.initialize();
const addressSpace = server.engine.addressSpace;
const namespace = addressSpace.registerNamespace("urn:xq:types-peer");
const holder = namespace.addObject({ organizedBy: addressSpace.rootFolder.objects, nodeId: "s=TypesPeer", browseName: "TypesPeer" });

const writable = "CurrentRead | CurrentWrite";
const variables = [
  { name: "IntegerValue", dataType: "i=27", value: new Variant({ dataType: DataType.Int32, value: -7 }) },
  { name: "UIntegerValue", dataType: "i=28", value: new Variant({ dataType: DataType.UInt32, value: 7 }) },
  { name: "NumberValue", dataType: "i=26", value: new Variant({ dataType: DataType.Double, value: 2.5 }) },
  { name: "DurationValue", dataType: "i=290", value: new Variant({ dataType: DataType.Double, value: 250 }) },
  {
    name: "UtcTimeValue",
    dataType: "i=294",
    value: new Variant({ dataType: DataType.DateTime, value: new Date("2026-01-01T00:00:00Z") }),
  },
  {
    name: "ReadOnlyValue",
    dataType: "Double",
    value: new Variant({ dataType: DataType.Double, value: 1.25 }),
    access: "CurrentRead",
  },
];

for (const entry of variables) {
  namespace.addVariable({
    componentOf: holder,
    nodeId: "s=" + entry.name,
    browseName: entry.name,
    dataType: entry.dataType,
    accessLevel: entry.access ?? writable,
    userAccessLevel: entry.access ?? writable,
    value: entry.value,
  });
}

await server.start();
process.stdout.write("READY\n");

stopWithParent(server);
