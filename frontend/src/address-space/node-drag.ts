// Nodes dragged out of the address-space tree travel as JSON text under their own type, so a
// drop target can tell a node from any other text a user drags in.
import { normalizeNodeId } from "../shared/node-id";

export const nodeDragType = "application/x-xq-address-space-node";

export interface NodeDragPayload {
  readonly nodeId: string;
  readonly browseName: string;
  readonly displayName: string;
  readonly nodeClass: number;
}

export function encodeNodeDrag(payload: NodeDragPayload): string {
  const { nodeId, browseName, displayName, nodeClass } = payload;
  return JSON.stringify({ nodeId, browseName, displayName, nodeClass });
}

// Drag data can come from any page or program, so everything is checked and only the four
// fields are kept.
export function decodeNodeDrag(text: string): NodeDragPayload | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return undefined;
  const { nodeId, browseName, displayName, nodeClass } = value as Record<string, unknown>;
  if (typeof nodeId !== "string" || nodeId === "") return undefined;
  if (typeof browseName !== "string" || typeof displayName !== "string") return undefined;
  if (typeof nodeClass !== "number" || !Number.isFinite(nodeClass)) return undefined;
  return { nodeId: normalizeNodeId(nodeId), browseName, displayName, nodeClass };
}
