// Arranging from the pane: the layout client module is loaded on first use.

import type { GraphLayout, GraphSnapshot } from "./graph-model";

export async function layoutGraph(snapshot: GraphSnapshot, signal: AbortSignal): Promise<GraphLayout> {
  if (signal.aborted) throw new Error("Layout cancelled");
  const client = await import("./graph-layout-client");
  return client.default(snapshot, signal);
}

/** Marks every node outside `movable` as pinned, so only the new nodes move around fixed ones. */
export function restrictLayout(snapshot: GraphSnapshot, movable?: ReadonlySet<string> | null): GraphSnapshot {
  if (!movable) return snapshot;
  return { ...snapshot, nodes: snapshot.nodes.map((node) => (movable.has(node.nodeId) ? node : { ...node, pinned: true })) };
}
