// Saved node ids carry namespace indexes, which only mean something against the NamespaceArray
// of the server they were saved from. A server started again with a namespace added ahead of
// ours (an update, another companion model loaded first) gives the same index to another
// namespace, and a node id taken as it was saved then names another node, or none.
//
//   const move = namespaceMove(saved.namespaces, serverUris);
//   const placed = move ? move(nodeId) : { nodeId };   // { nodeId } or { missing: uri }
//   if ("missing" in placed) keep(nsuForm(nodeId, placed.missing));

export type MovedNodeId = { nodeId: string } | { missing: string };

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
export function namespaceMove(
  saved: readonly string[] | undefined,
  current: readonly string[] | undefined,
): ((nodeId: string) => MovedNodeId) | undefined {
  if (!saved || !current) return undefined;
  const indexOf = new Map<string, number>();
  current.forEach((uri, index) => {
    if (!indexOf.has(uri)) indexOf.set(uri, index);
  });
  return (nodeId) => {
    const byUri = uriForm.exec(nodeId);
    if (byUri) {
      const index = indexOf.get(byUri[1]);
      return index === undefined ? { missing: byUri[1] } : { nodeId: withIndex(index, byUri[2]) };
    }
    const byIndex = indexForm.exec(nodeId);
    if (!byIndex) return { nodeId };
    const was = Number(byIndex[1]);
    const uri = saved[was];
    // Namespace 0 is the standard's everywhere; an index the saved list lacks is left to the server.
    if (was === 0 || uri === undefined) return { nodeId };
    const index = indexOf.get(uri);
    return index === undefined ? { missing: uri } : { nodeId: withIndex(index, byIndex[2]) };
  };
}

/** A node id with its namespace written as its URI, as one whose namespace is gone is kept. */
export function nsuForm(nodeId: string, uri: string): string {
  const byIndex = indexForm.exec(nodeId);
  if (byIndex) return `nsu=${uri};${byIndex[2]}`;
  return uriForm.test(nodeId) ? nodeId : `nsu=${uri};${nodeId}`;
}
