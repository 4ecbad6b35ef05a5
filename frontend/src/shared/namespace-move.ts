// Saved node ids carry namespace indexes, which only mean something against the NamespaceArray
// of the server they were saved from. A server started again with a namespace added ahead of
// ours (an update, another companion model loaded first) gives the same index to another
// namespace, and a node id taken as it was saved then names another node, or none. Browse
// names ("2:Tank"), browse paths and event field texts ("ns=2;i=5000/2:Level") carry the same
// indexes and move the same way.
//
//   const move = namespaceMove(saved.namespaces, serverUris);
//   const placed = move ? move(nodeId) : { nodeId };   // { nodeId } or { missing: uri }
//   if ("missing" in placed) keep(nsuForm(nodeId, placed.missing));
//   const path = move && movePathText("1:Plant/1:Temperature", move);   // { text } or { missing }

export type MovedNodeId = { nodeId: string } | { missing: string };
export type MovedText = { text: string } | { missing: string };
export type MovedIndex = { index: number } | { missing: string };

/** How node ids saved against one NamespaceArray are written against another. */
export type NamespaceMove = ((nodeId: string) => MovedNodeId) & {
  /** A namespace index of the saved list, against the server's. */
  index(index: number): MovedIndex;
};

const indexForm = /^ns=(\d+);(.+)$/s;
const uriForm = /^nsu=([^;]+);(.+)$/s;

function withIndex(index: number, rest: string): string {
  return index === 0 ? rest : `ns=${index};${rest}`;
}

/**
 * How node ids saved against `saved` are written against `current`, or undefined when either
 * list is unknown (they then stand as they were saved). A node id whose namespace the server no
 * longer has comes back as that namespace's URI, which `nsuForm` keeps it under.
 */
export function namespaceMove(saved: readonly string[] | undefined, current: readonly string[] | undefined): NamespaceMove | undefined {
  if (!saved || !current) return undefined;
  const indexOf = new Map<string, number>();
  current.forEach((uri, index) => {
    if (!indexOf.has(uri)) indexOf.set(uri, index);
  });
  const index = (was: number): MovedIndex => {
    const uri = saved[was];
    // Namespace 0 is the standard's everywhere; an index the saved list lacks is left to the server.
    if (was === 0 || uri === undefined) return { index: was };
    const now = indexOf.get(uri);
    return now === undefined ? { missing: uri } : { index: now };
  };
  const move = (nodeId: string): MovedNodeId => {
    const byUri = uriForm.exec(nodeId);
    if (byUri) {
      const now = indexOf.get(byUri[1]);
      return now === undefined ? { missing: byUri[1] } : { nodeId: withIndex(now, byUri[2]) };
    }
    const byIndex = indexForm.exec(nodeId);
    if (!byIndex) return { nodeId };
    const was = Number(byIndex[1]);
    if (was === 0) return { nodeId };
    const placed = index(was);
    return "missing" in placed ? placed : { nodeId: withIndex(placed.index, byIndex[2]) };
  };
  return Object.assign(move, { index });
}

/** Whether the two lists give every index the same namespace. */
export function sameNamespaces(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((uri, index) => uri === b[index]);
}

/** A node id with its namespace written as its URI, as one whose namespace is gone is kept. */
export function nsuForm(nodeId: string, uri: string): string {
  const byIndex = indexForm.exec(nodeId);
  if (byIndex) return `nsu=${uri};${byIndex[2]}`;
  return uriForm.test(nodeId) ? nodeId : `nsu=${uri};${nodeId}`;
}

const namespaceArrayNodeId = "i=2255";
const namespaceReadMilliseconds = 15000;

/**
 * The connected server's NamespaceArray, or undefined when it cannot be read: saved node ids
 * are then taken as they were saved.
 */
export async function readServerNamespaces(client: {
  sendOperations(
    operations: readonly { operation: string; [field: string]: unknown }[],
    timeoutMilliseconds?: number,
  ): Promise<readonly ({ serviceResult: number; result?: unknown } | undefined)[]>;
}): Promise<string[] | undefined> {
  try {
    const [answer] = await client.sendOperations(
      [{ operation: "ReadTypedValue", nodeId: namespaceArrayNodeId, attributeId: 13 }],
      namespaceReadMilliseconds,
    );
    const json = answer?.serviceResult === 0 ? (answer.result as { valueJson?: unknown } | undefined)?.valueJson : undefined;
    const uris: unknown = typeof json === "string" ? (JSON.parse(json) as { Value?: unknown }).Value : undefined;
    return Array.isArray(uris) && uris.every((uri) => typeof uri === "string") ? uris : undefined;
  } catch {
    return undefined;
  }
}

// ---- Names and paths --------------------------------------------------------------------

const namePrefix = /^(\d+):/;

/** A browse name in its text form ("2:Tank"; no prefix is namespace 0). */
export function moveQualifiedNameText(text: string, move: NamespaceMove): MovedText {
  const prefix = namePrefix.exec(text);
  if (!prefix) return { text };
  const was = Number(prefix[1]);
  const placed = move.index(was);
  if ("missing" in placed) return placed;
  if (placed.index === was) return { text };
  const name = text.slice(prefix[0].length);
  return { text: placed.index === 0 ? name : `${placed.index}:${name}` };
}

// A start node that is a node id ("i=85", "ns=2;s=Line", "nsu=urn:x;i=5"), not a first name.
const nodeIdStart = /^(?:(?:ns=\d+|nsu=[^;]*);)?[isgb]=/s;

/**
 * A browse path or event field text: an optional start node id, then names after "/" or ".",
 * reference types in "<...>" (by name or node id, after "#" and "!"), and an attribute ("#")
 * or index range ("[") that end the path. '&' escapes the next character. Only the
 * namespace parts change; the rest of the text stays as written.
 */
export function movePathText(text: string, move: NamespaceMove): MovedText {
  let out = "";
  let missing: string | undefined;
  // Copies the text from `start` up to the first unescaped character of `stops`.
  const until = (start: number, stops: string): number => {
    let end = start;
    while (end < text.length && !stops.includes(text[end])) end += text[end] === "&" ? 2 : 1;
    return Math.min(end, text.length);
  };
  const part = (piece: string, asNodeId: boolean): string => {
    if (missing !== undefined || piece === "") return piece;
    if (asNodeId) {
      const placed = move(piece);
      if ("missing" in placed) missing = placed.missing;
      return "nodeId" in placed ? placed.nodeId : piece;
    }
    const placed = moveQualifiedNameText(piece, move);
    if ("missing" in placed) missing = placed.missing;
    return "text" in placed ? placed.text : piece;
  };
  let position = 0;
  const first = until(0, "/.<#[");
  if (first > 0) {
    const start = text.slice(0, first);
    out += part(start, nodeIdStart.test(start));
    position = first;
  }
  while (position < text.length) {
    const c = text[position];
    if (c === "#" || c === "[") {
      out += text.slice(position);
      break;
    }
    if (c === "<") {
      let inner = position + 1;
      while (inner < text.length && (text[inner] === "#" || text[inner] === "!")) inner += 1;
      const close = until(inner, ">");
      const type = text.slice(inner, close);
      // The reference type, then the name it leads to.
      const end = until(close + 1, "/.<#[");
      out += text.slice(position, inner) + part(type, nodeIdStart.test(type)) + text.slice(close, close + 1) + part(text.slice(close + 1, end), false);
      position = Math.max(end, close + 1);
    } else {
      // "/" or "." and the name after it.
      const end = until(position + 1, "/.<#[");
      out += c + part(text.slice(position + 1, end), false);
      position = end;
    }
  }
  return missing !== undefined ? { missing } : { text: out };
}

/**
 * A list of nodes kept in memory (by node id, with a browse name where it has one), written
 * under the moved indexes; a node whose node id's namespace is gone leaves the list.
 */
export function moveNodeList<T extends { nodeId: string; browseName?: string }>(nodes: readonly T[], move: NamespaceMove): T[] {
  return nodes.flatMap((node) => {
    const placed = move(node.nodeId);
    if ("missing" in placed) return [];
    // The name is only shown: one whose own namespace went stays as it was written.
    const name = node.browseName === undefined ? undefined : moveQualifiedNameText(node.browseName, move);
    return [name && "text" in name ? { ...node, nodeId: placed.nodeId, browseName: name.text } : { ...node, nodeId: placed.nodeId }];
  });
}

// ---- Values -----------------------------------------------------------------------------

const nodeIdType = 17;
const expandedNodeIdType = 18;
const qualifiedNameType = 20;

// A NodeId, ExpandedNodeId or QualifiedName as the stack's JSON writes it: text, or an object
// with the namespace as a number.
function moveIdValue(value: unknown, uaType: number, move: NamespaceMove): { value: unknown } | { missing: string } {
  if (typeof value === "string") {
    if (uaType === qualifiedNameType) {
      const placed = moveQualifiedNameText(value, move);
      return "missing" in placed ? placed : { value: placed.text };
    }
    // An ExpandedNodeId of another server keeps its indexes: they are that server's.
    if (uaType === expandedNodeIdType && /^svr=[1-9]/.test(value)) return { value };
    const placed = move(value);
    return "missing" in placed ? placed : { value: placed.nodeId };
  }
  if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    const record = value as Record<string, unknown>;
    const member = typeof record.NamespaceIndex === "number" ? "NamespaceIndex" : typeof record.Namespace === "number" ? "Namespace" : typeof record.Uri === "number" ? "Uri" : undefined;
    if (member === undefined || (typeof record.ServerUri === "number" && record.ServerUri !== 0)) return { value };
    const placed = move.index(record[member] as number);
    return "missing" in placed ? placed : { value: { ...record, [member]: placed.index } };
  }
  return { value };
}

/** A Variant in its JSON form ({"UaType":17,"Value":"ns=2;i=5"}); other types stay as they are. */
export function moveVariant(variant: unknown, move: NamespaceMove): { value: unknown } | { missing: string } {
  if (typeof variant !== "object" || variant === null || Array.isArray(variant)) return { value: variant };
  const record = variant as { UaType?: unknown; Value?: unknown };
  const uaType = record.UaType;
  if (uaType !== nodeIdType && uaType !== expandedNodeIdType && uaType !== qualifiedNameType) return { value: variant };
  const values = Array.isArray(record.Value) ? record.Value : [record.Value];
  const moved: unknown[] = [];
  for (const value of values) {
    const placed = moveIdValue(value, uaType, move);
    if ("missing" in placed) return placed;
    moved.push(placed.value);
  }
  return { value: { ...record, Value: Array.isArray(record.Value) ? moved : moved[0] } };
}

/** An event field operand ({TypeDefinitionId, BrowsePath, ...}) as the stack's JSON writes it. */
export function moveOperand<T extends Record<string, unknown>>(operand: T, move: NamespaceMove): { operand: T } | { missing: string } {
  const moved: Record<string, unknown> = { ...operand };
  if (typeof operand.TypeDefinitionId === "string") {
    const placed = move(operand.TypeDefinitionId);
    if ("missing" in placed) return placed;
    moved.TypeDefinitionId = placed.nodeId;
  }
  if (Array.isArray(operand.BrowsePath)) {
    const path: unknown[] = [];
    for (const name of operand.BrowsePath) {
      const placed = moveIdValue(name, qualifiedNameType, move);
      if ("missing" in placed) return placed;
      path.push(placed.value);
    }
    moved.BrowsePath = path;
  }
  return { operand: moved as T };
}

// ---- Across connections -----------------------------------------------------------------

/**
 * The NamespaceArray of the last connection, so that what a window kept from it (the tree, the
 * location, the graph's cards) can follow a server that came back with its namespaces moved.
 *
 *   const moved = namespaces.connected(endpointUrl, readServerNamespaces(client));
 *   const move = await moved;   // undefined: nothing moved, another server, or unknown
 */
export class ConnectionNamespaces {
  private last: { endpointUrl: string; uris: readonly string[] } | undefined;
  private connections = 0;

  async connected(endpointUrl: string, read: Promise<readonly string[] | undefined>): Promise<NamespaceMove | undefined> {
    const connection = ++this.connections;
    const previous = this.last?.endpointUrl === endpointUrl ? this.last.uris : undefined;
    const uris = await read;
    // A connection made meanwhile is the one the lists now follow.
    if (connection !== this.connections) return undefined;
    this.last = uris ? { endpointUrl, uris } : undefined;
    return previous && uris && !sameNamespaces(previous, uris) ? namespaceMove(previous, uris) : undefined;
  }
}
