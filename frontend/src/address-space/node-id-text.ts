// A NodeId text taken apart into what the NodeId editor shows (server, namespace, identifier
// type, identifier) and put together again. Reading accepts what the stack prints; writing
// leaves out "ns=0;" as the display form does.

export type IdentifierType = "i" | "s" | "g" | "b";

export type NamespacePart = { kind: "index"; index: number } | { kind: "uri"; uri: string };

export interface NodeIdParts {
  /** "svr=<n>" or "svu=<uri>", only in ExpandedNodeIds. */
  server?: string;
  namespace: NamespacePart;
  type: IdentifierType;
  identifier: string;
}

export const identifierTypes: readonly { type: IdentifierType; label: string; empty: string }[] = [
  { type: "i", label: "Numeric", empty: "0" },
  { type: "s", label: "String", empty: "" },
  { type: "g", label: "GUID", empty: "00000000-0000-0000-0000-000000000000" },
  { type: "b", label: "ByteString", empty: "" },
];

export const zeroNodeIdParts: NodeIdParts = { namespace: { kind: "index", index: 0 }, type: "i", identifier: "0" };

const guid = /^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$/;
const base64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function identifierValid(type: IdentifierType, identifier: string): boolean {
  switch (type) {
    case "i":
      return /^\d{1,10}$/.test(identifier) && Number(identifier) <= 4294967295;
    case "s":
      return true;
    case "g":
      return guid.test(identifier);
    case "b":
      return base64.test(identifier);
  }
}

/** The parts of a NodeId text, or undefined when it is not one. Null reads as i=0. */
export function parseNodeIdParts(text: string | null, expanded = false): NodeIdParts | undefined {
  if (text === null) return { ...zeroNodeIdParts };
  let rest = text;
  const parts: Partial<NodeIdParts> = {};
  if (expanded) {
    const server = /^(svr=\d{1,10}|svu=[^;]*);/.exec(rest);
    if (server) {
      parts.server = server[1];
      rest = rest.slice(server[0].length);
    }
  }
  const index = /^ns=(\d{1,5});/.exec(rest);
  const uri = /^nsu=([^;]+);/.exec(rest);
  if (index) {
    const number = Number(index[1]);
    if (number > 65535) return undefined;
    parts.namespace = { kind: "index", index: number };
    rest = rest.slice(index[0].length);
  } else if (uri) {
    parts.namespace = { kind: "uri", uri: uri[1] };
    rest = rest.slice(uri[0].length);
  } else {
    parts.namespace = { kind: "index", index: 0 };
  }
  const typed = /^([isgb])=/s.exec(rest);
  if (!typed) return undefined;
  const type = typed[1] as IdentifierType;
  const identifier = rest.slice(2);
  if (!identifierValid(type, identifier)) return undefined;
  return { ...(parts as NodeIdParts), type, identifier };
}

export function composeNodeId(parts: NodeIdParts): string {
  let text = parts.server ? parts.server + ";" : "";
  if (parts.namespace.kind === "uri") text += `nsu=${parts.namespace.uri};`;
  else if (parts.namespace.index !== 0) text += `ns=${parts.namespace.index};`;
  return `${text}${parts.type}=${parts.identifier}`;
}

/** An id that names another server or a namespace by URI cannot be browsed on this server. */
export function isRemoteNodeIdText(text: string): boolean {
  const parts = parseNodeIdParts(text, true);
  if (!parts) return false;
  return (parts.server !== undefined && parts.server !== "svr=0") || parts.namespace.kind === "uri";
}

export function isValidNodeIdText(text: string, expanded = false): boolean {
  return parseNodeIdParts(text, expanded) !== undefined;
}
