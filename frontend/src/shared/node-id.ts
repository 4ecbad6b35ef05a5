// NodeIds of namespace 0 arrive both with and without the "ns=0;" prefix depending on the
// server and the path they took; comparing the normalised text makes the two spellings one node.

const namespaceZeroPrefix = /^ns=0;(?=[isgb]=)/;

export function normalizeNodeId(text: string): string {
  return text.replace(namespaceZeroPrefix, "");
}

export function sameNodeId(a: string, b: string): boolean {
  return normalizeNodeId(a) === normalizeNodeId(b);
}
