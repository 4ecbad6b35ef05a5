// The geometry that the pane, the layout worker and the export share: node sizes and the sides
// on which a reference leaves and enters its nodes.

import { referenceSections, type VisibleEdge, type VisibleNode } from "./graph-model";

export const graphNodeWidth = 280;
export const titleOnlyNodeHeight = 34;
export const unloadedNodeHeight = 64;

export type HandleSide = "top" | "bottom" | "left" | "right";

export function graphNodeHeight(node: Pick<VisibleNode, "record">, titleOnly: boolean): number {
  if (titleOnly) return titleOnlyNodeHeight;
  if (!node.record) return unloadedNodeHeight;
  let height = 34;
  for (const section of referenceSections(node.record)) height += 28 + 25 * Math.min(section.references.length, 4);
  return height;
}

export function isHorizontalReference(edge: Pick<VisibleEdge, "symmetric" | "kind">): boolean {
  return edge.symmetric || edge.kind === "type-definition";
}

export function handleSides(
  edge: Pick<VisibleEdge, "symmetric" | "kind">,
  sourceX: number,
  targetX: number,
): { source: HandleSide; target: HandleSide } {
  if (!isHorizontalReference(edge)) return { source: "bottom", target: "top" };
  return targetX >= sourceX ? { source: "right", target: "left" } : { source: "left", target: "right" };
}

export function layoutSpacing(titleOnly: boolean): { horizontal: number; vertical: number; padding: number } {
  return titleOnly ? { horizontal: 72, vertical: 32, padding: 24 } : { horizontal: 96, vertical: 48, padding: 32 };
}
