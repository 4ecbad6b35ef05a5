// The attribute structures as the native side prepares them, for three node classes: the
// common members, and the members only objects, variables or methods have.
import { valueJsonTransport } from "../bridge/value-json-transport";
import { completeBuiltInSchemas, type SchemaField, type ValueSchema } from "../values";

const field = (name: string, dataTypeId: string, isArray = false): SchemaField => ({ name, dataTypeId, isArray, isOptional: false });

const common = [field("SpecifiedAttributes", "i=7"), field("DisplayName", "i=21"), field("Description", "i=21"), field("WriteMask", "i=7"), field("UserWriteMask", "i=7")];

const byClass: Record<number, { id: string; name: string; fields: SchemaField[]; values: Record<string, unknown> }> = {
  1: { id: "i=352", name: "ObjectAttributes", fields: [field("EventNotifier", "i=3")], values: { EventNotifier: 0 } },
  2: {
    id: "i=355",
    name: "VariableAttributes",
    fields: [field("DataType", "i=17"), field("ValueRank", "i=6"), field("AccessLevel", "i=3"), field("Historizing", "i=1")],
    values: { DataType: "i=24", ValueRank: -1, AccessLevel: 97, Historizing: false },
  },
  4: { id: "i=358", name: "MethodAttributes", fields: [field("Executable", "i=1"), field("UserExecutable", "i=1")], values: { Executable: true, UserExecutable: true } },
};

export function attributesSchema(nodeClass: number): ValueSchema {
  const entry = byClass[nodeClass];
  return { id: entry.id, name: entry.name, kind: "structure", typeKind: 27, variantType: 22, complete: true, fields: [...common, ...entry.fields] };
}

/** The typed-value result of preparing the attributes of a node of this class and name. */
export function attributesResult(nodeClass: number, name: string) {
  const entry = byClass[nodeClass];
  const body = {
    UaTypeId: entry.id,
    SpecifiedAttributes: 64,
    DisplayName: { Locale: "", Text: name },
    Description: { Locale: "", Text: "" },
    WriteMask: 0,
    UserWriteMask: 0,
    ...entry.values,
  };
  return {
    valueJson: valueJsonTransport({ UaType: 22, Value: body }),
    dataTypeId: "ns=0;" + entry.id,
    runtimeDataTypeId: "ns=0;" + entry.id,
    schemas: [...completeBuiltInSchemas(), attributesSchema(nodeClass)],
    schemaComplete: true,
    writable: true,
    valueKind: "variant",
    constraint: { dataTypeId: "ns=0;" + entry.id, valueRank: -1, arrayDimensions: [], noSubDataTypes: true },
  };
}
