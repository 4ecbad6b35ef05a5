// The node detail pane's rules without React: how a node class's attributes are grouped, how
// a stored references-table layout is merged with the current columns, how a method argument's
// type is written, and the rows of the SecureChannel and Session info tables.

export interface AttributeDefinition {
  attributeId: number;
  name: string;
}

export interface AttributeGroup {
  title: string;
  attributes: AttributeDefinition[];
  expanded: boolean;
}

export const noAdditionalAttributes = "No additional attributes";

const accessRightIds = new Set([6, 7, 17, 18, 22, 24, 25, 26, 27]);
const constraintIds = new Set([14, 15, 16]);

export function isVariableLike(nodeClass: number): boolean {
  return nodeClass === 2 || nodeClass === 16;
}

export function nodeClassName(nodeClass: number): string {
  const names: Record<number, string> = {
    1: "Object",
    2: "Variable",
    4: "Method",
    8: "ObjectType",
    16: "VariableType",
    32: "ReferenceType",
    64: "DataType",
    128: "View",
  };
  return names[nodeClass] ?? "NodeClass " + nodeClass;
}

export function attributeGroups(nodeClass: number, definitions: readonly AttributeDefinition[]): AttributeGroup[] {
  const variableLike = isVariableLike(nodeClass);
  const pick = (test: (id: number) => boolean) => definitions.filter((entry) => test(entry.attributeId));
  const groups: AttributeGroup[] = [{ title: "Base Attributes", attributes: pick((id) => id >= 1 && id <= 5), expanded: true }];
  if (variableLike) {
    groups.push({ title: "Value Attribute", attributes: pick((id) => id === 13), expanded: true });
    groups.push({ title: "Value Constraint Attributes", attributes: pick((id) => constraintIds.has(id)), expanded: false });
  }
  const otherTitle =
    nodeClass === 4 ? "Method" : variableLike ? "Other Variable Attributes" : nodeClassName(nodeClass) + " Attributes";
  groups.push({
    title: otherTitle,
    attributes: pick((id) => id > 5 && !accessRightIds.has(id) && !(variableLike && id >= 13 && id <= 16)),
    expanded: !variableLike,
  });
  groups.push({ title: "Access Rights", attributes: pick((id) => accessRightIds.has(id)), expanded: false });
  return groups;
}

// ---- References table layout ---------------------------------------------------------------

export interface ColumnDefinition {
  field: string;
  headerName: string;
  width?: number;
  minWidth?: number;
  hideable?: boolean;
}

export interface StoredColumn {
  field: string;
  width: number;
  visible: boolean;
}

export interface TableLayout {
  columns: StoredColumn[];
  sort: { field: string; sort: "asc" | "desc" }[];
}

export const maximumColumnWidth = 4096;

export const referenceColumns: readonly ColumnDefinition[] = [
  { field: "type", headerName: "ReferenceType", width: 170, minWidth: 150 },
  { field: "direction", headerName: "Direction", width: 130, minWidth: 110 },
  { field: "browseName", headerName: "Target BrowseName", width: 210, minWidth: 170, hideable: false },
  { field: "nodeId", headerName: "Target NodeId", width: 180, minWidth: 145 },
  { field: "nodeClass", headerName: "Target NodeClass", width: 155, minWidth: 135 },
];

export const defaultReferenceSort: TableLayout["sort"] = [{ field: "direction", sort: "asc" }];

function clampWidth(width: number, definition: ColumnDefinition): number {
  return Math.min(maximumColumnWidth, Math.max(definition.minWidth ?? 40, width));
}

// Stored layouts come from a settings file that may be older or hand-edited: unknown columns
// and sort fields are dropped, missing ones appended, and widths kept inside sane bounds.
export function mergeTableLayout(
  stored: unknown,
  definitions: readonly ColumnDefinition[],
  defaultSort: TableLayout["sort"],
): TableLayout {
  const record = (typeof stored === "object" && stored !== null ? stored : {}) as {
    columns?: unknown;
    sort?: unknown;
  };
  const columns: StoredColumn[] = [];
  const taken = new Set<string>();
  for (const entry of Array.isArray(record.columns) ? record.columns : []) {
    if (typeof entry !== "object" || entry === null) continue;
    const { field, width, visible } = entry as { field?: unknown; width?: unknown; visible?: unknown };
    const definition = definitions.find((column) => column.field === field);
    if (!definition || taken.has(definition.field)) continue;
    taken.add(definition.field);
    const base = typeof width === "number" && Number.isFinite(width) ? Math.round(width) : (definition.width ?? 100);
    columns.push({
      field: definition.field,
      width: clampWidth(base, definition),
      visible: definition.hideable === false ? true : visible !== false,
    });
  }
  for (const definition of definitions) {
    if (!taken.has(definition.field)) {
      columns.push({ field: definition.field, width: definition.width ?? 100, visible: true });
    }
  }
  const fields = new Set(definitions.map((column) => column.field));
  const sort = Array.isArray(record.sort)
    ? record.sort
        .filter(
          (entry): entry is { field: string; sort: "asc" | "desc" } =>
            typeof entry === "object" &&
            entry !== null &&
            fields.has((entry as { field?: unknown }).field as string) &&
            ((entry as { sort?: unknown }).sort === "asc" || (entry as { sort?: unknown }).sort === "desc"),
        )
        .slice(0, 1)
        .map((entry) => ({ field: entry.field, sort: entry.sort }))
    : defaultSort;
  return { columns, sort };
}

// ---- Connection info tables ----------------------------------------------------------------

export interface InfoRow {
  label: string;
  value: string;
  copyable: boolean;
}

export const authenticationTokenMask = "••••••••";

type InfoField = [label: string, field: string, absent?: string];

const secureChannelFields: InfoField[] = [
  ["State", "state", "Closed"],
  ["Status", "status", "Good (0x00000000)"],
  ["Endpoint URL", "endpointUrl"],
  ["Security Mode", "securityMode"],
  ["Security Policy", "securityPolicy"],
  ["Requested Lifetime", "requestedLifetime"],
  ["Revised Lifetime", "revisedLifetime"],
  ["Next Renewal", "nextRenewal"],
  ["Channel ID", "channelId"],
  ["Token ID", "tokenId"],
  ["Remote Certificate Subject", "remoteCertificateSubject"],
  ["Remote Certificate Expires", "remoteCertificateExpires"],
  ["Remote Certificate Thumbprint", "remoteCertificateThumbprint"],
  ["Remote Certificate Key Size", "remoteCertificateKeySize"],
  ["Remote Certificate Size", "remoteCertificateSize"],
  ["Remote Certificate Base64", "remoteCertificateBase64"],
];

const sessionFields: InfoField[] = [
  ["State", "state", "Closed"],
  ["Status", "status", "Good (0x00000000)"],
  ["Session ID", "sessionId"],
  ["Authentication Token", "authenticationToken"],
  ["Session Name", "sessionName"],
  ["Requested Timeout", "requestedTimeout"],
  ["Identity Type", "identityType"],
  ["User Token Policy ID", "userTokenPolicyId"],
  ["Authentication Security Policy", "authenticationSecurityPolicy"],
  ["Server Nonce Size", "serverNonceSize"],
  ["Server Nonce Base64", "serverNonceBase64"],
];

function text(value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  return typeof value === "string" ? value : String(value);
}

function infoRows(fields: InfoField[], source: Record<string, unknown> | undefined): InfoRow[] {
  return fields.map(([label, field, absent]) => ({
    label,
    value: text(source?.[field]) ?? absent ?? "",
    copyable: true,
  }));
}

export function secureChannelRows(secureChannel: Record<string, unknown> | undefined): InfoRow[] {
  return infoRows(secureChannelFields, secureChannel);
}

// The token is a live credential of the session: it is never shown or offered for copying.
export function sessionRows(session: Record<string, unknown> | undefined): InfoRow[] {
  return infoRows(sessionFields, session).map((row) =>
    row.label === "Authentication Token"
      ? { label: row.label, value: row.value === "" ? "" : authenticationTokenMask, copyable: false }
      : row,
  );
}
