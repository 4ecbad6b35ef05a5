// The operations a page may send and the fields each one takes. The native side would answer a
// malformed operation with a bare BadDecodingError; checking here first turns a pane's mistake
// into an error that names the operation and the field.

export type FieldKind = "string" | "number" | "boolean" | "object" | "array" | "null";

export interface FieldRule {
  readonly required: boolean;
  /** The kinds the field may hold; "any" skips the kind check. */
  readonly kinds: readonly FieldKind[] | "any";
}

export type OperationArguments = Readonly<Record<string, FieldRule>>;

const required = (...kinds: FieldKind[]): FieldRule => ({ required: true, kinds });
const optional = (...kinds: FieldKind[]): FieldRule => ({ required: false, kinds });
const requiredAny: FieldRule = { required: true, kinds: "any" };

const eventMonitoredItemFields: OperationArguments = {
  subscription: required("number"),
  monitoredItem: required("number"),
  nodeId: required("string"),
  filterJson: required("string"),
  fieldPaths: optional("array"),
  eventType: optional("string"),
  minimumSeverity: optional("number"),
  whereClause: optional("string"),
  whereFilterJson: optional("string"),
  queueSize: required("number"),
  discardOldest: required("boolean"),
  monitoringMode: optional("number"),
};

export const operationArguments: Readonly<Record<string, OperationArguments>> = {
  GetApplicationSettings: { legacy: optional("object") },
  ListConnectionProfiles: {},
  DeleteConnectionProfile: { profileId: required("string") },
  GetPerformanceStatistics: {},
  GetEndpoints: {
    endpointUrl: required("string"),
    trustMode: optional("string"),
    pkiFolderPath: optional("string"),
    localeIds: required("array"),
    profileUris: required("array"),
  },
  FindServers: { endpointUrl: required("string"), serverUris: required("array"), localeIds: required("array") },
  FindServersOnNetwork: {
    endpointUrl: required("string"),
    startingRecordId: required("number"),
    maxRecordsToReturn: required("number"),
    serverCapabilityFilter: required("array"),
  },
  RegisterServer: { endpointUrl: required("string"), server: required("object") },
  RegisterServer2: {
    endpointUrl: required("string"),
    server: required("object"),
    mdnsConfiguration: optional("object"),
  },
  PrepareAddNodeAttributes: { nodeClass: required("number"), browseName: required("string") },
  AddNode: {
    parentNodeId: required("string"),
    referenceTypeId: required("string"),
    requestedNewNodeId: required("string"),
    browseName: required("string"),
    nodeClass: required("number"),
    nodeAttributesJson: required("string"),
    typeDefinition: required("string"),
  },
  AddReference: {
    sourceNodeId: required("string"),
    referenceTypeId: required("string"),
    isForward: required("boolean"),
    targetServerUri: required("string"),
    targetNodeId: required("string"),
    targetNodeClass: required("number"),
  },
  DeleteNode: { nodeId: required("string"), deleteTargetReferences: required("boolean") },
  DeleteReference: {
    sourceNodeId: required("string"),
    referenceTypeId: required("string"),
    isForward: required("boolean"),
    targetNodeId: required("string"),
    deleteBidirectional: required("boolean"),
  },
  Browse: {
    collectAll: optional("boolean"),
    pageSize: optional("number"),
    offset: optional("number"),
    view: required("object"),
    requestedMaxReferencesPerNode: required("number"),
    nodeToBrowse: required("object"),
  },
  Read: { maxAge: required("number"), timestampsToReturn: required("number"), nodeToRead: required("object") },
  ReadTypedValue: {
    nodeId: required("string"),
    attributeId: optional("number"),
    preview: optional("boolean"),
    valueText: optional("boolean"),
    withPreview: optional("boolean"),
  },
  WriteTypedValue: {
    nodeId: required("string"),
    attributeId: optional("number"),
    dataTypeId: required("string"),
    valueJson: required("string"),
  },
  ResolveDataType: { dataTypeId: optional("string") },
  NormalizeValueJson: {
    valueJson: required("string"),
    format: required("string"),
    dataTypeId: required("string"),
    currentValueJson: optional("string"),
  },
  NormalizeEventOperand: { text: optional("string"), operandJson: optional("string") },
  NormalizeEventWhere: { query: optional("string"), model: optional("object", "null") },
  HistoryReadRaw: {
    nodeId: required("string"),
    startTime: required("string"),
    endTime: required("string"),
    maxValues: required("number"),
    returnBounds: required("boolean"),
    timestampsToReturn: required("number"),
    indexRange: required("string"),
    continuationPoint: optional("string"),
    releaseContinuationPoint: optional("boolean"),
  },
  ReadMethodSignature: { methodId: required("string") },
  CallTyped: { objectId: required("string"), methodId: required("string"), inputArguments: required("array") },
  ResolveBrowsePath: { path: required("string") },
  CreateSubscription: {
    subscription: required("number"),
    requestedPublishingInterval: required("number"),
    requestedLifetimeCount: required("number"),
    requestedMaxKeepAliveCount: required("number"),
    maxNotificationsPerPublish: required("number"),
    publishingEnabled: required("boolean"),
    priority: required("number"),
  },
  ModifySubscription: {
    subscription: required("number"),
    requestedPublishingInterval: required("number"),
    requestedLifetimeCount: required("number"),
    requestedMaxKeepAliveCount: required("number"),
    maxNotificationsPerPublish: required("number"),
    priority: required("number"),
  },
  SetPublishingMode: { publishingEnabled: required("boolean"), subscription: required("number") },
  DeleteSubscriptions: { subscription: required("number") },
  CreateEventMonitoredItem: eventMonitoredItemFields,
  ModifyEventMonitoredItem: eventMonitoredItemFields,
  DeleteEventMonitoredItem: { subscription: required("number"), monitoredItem: required("number") },
  SetEventMonitoringMode: {
    subscription: required("number"),
    monitoredItem: required("number"),
    monitoringMode: required("number"),
  },
  CreateMonitoredItems: {
    subscription: required("number"),
    timestampsToReturn: required("number"),
    monitoredItem: required("number"),
    itemToMonitor: required("object"),
    monitoringMode: required("number"),
    requestedParameters: required("object"),
  },
  ModifyMonitoredItems: {
    subscription: required("number"),
    timestampsToReturn: required("number"),
    monitoredItem: required("number"),
    requestedParameters: required("object"),
  },
  SetMonitoringMode: {
    subscription: required("number"),
    monitoringMode: required("number"),
    monitoredItem: required("number"),
  },
  DeleteMonitoredItems: { subscription: required("number"), monitoredItem: required("number") },
  InspectPkiStore: { pkiFolderPath: required("string") },
  TrustPkiCertificate: { pkiFolderPath: required("string"), sha256: required("string") },
  ChoosePkiFolder: {},
  CreatePkiCertificate: { pkiFolderPath: required("string"), options: requiredAny },
  SelectPkiCertificate: { pkiFolderPath: required("string"), certificateFile: required("string") },
  ConvertValueEncoding: {
    direction: required("string"),
    encoding: required("string"),
    format: required("string"),
    value: required("string"),
    dataTypeId: required("string"),
    currentValueJson: optional("string"),
    standalone: optional("boolean"),
    clipboardToken: optional("string"),
  },
  BeginApplicationStartup: {},
  ValidatePkiConfiguration: {
    pkiFolderPath: required("string"),
    certificateFile: required("string"),
    privateKeyFile: required("string"),
  },
};

function kindOf(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

function isKnownOperation(name: unknown): name is string {
  return typeof name === "string" && Object.prototype.hasOwnProperty.call(operationArguments, name);
}

/** Throws with the reason when an operation message does not fit its argument table. */
export function checkOperation(name: unknown, message: Readonly<Record<string, unknown>>): void {
  if (!isKnownOperation(name)) throw new Error("Unsupported bridge operation " + String(name));
  const fields = operationArguments[name];
  for (const [field, rule] of Object.entries(fields)) {
    const value = message[field];
    if (value === undefined || !Object.prototype.hasOwnProperty.call(message, field)) {
      if (rule.required) throw new Error(name + " is missing required field " + field);
      continue;
    }
    if (rule.kinds === "any") continue;
    const kind = kindOf(value);
    if (!(rule.kinds as readonly string[]).includes(kind) || (kind === "number" && !Number.isFinite(value))) {
      throw new Error(name + " has invalid field " + field);
    }
  }
  for (const field of Object.keys(message)) {
    if (field === "operation" || field === "handle") continue;
    if (!Object.prototype.hasOwnProperty.call(fields, field)) throw new Error(name + " has unknown field " + field);
  }
}
