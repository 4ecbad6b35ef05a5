import { useState, type DragEvent } from "react";
import { dragMayCarryNode, droppedNode, type NodeDragPayload } from "./node-drag";

export interface NodeDropTarget {
  /** A node is being dragged over the target. */
  readonly dragging: boolean;
  /** Spread onto the element that takes the drop. */
  readonly targetProps: {
    readonly "data-dragging": string;
    readonly onDragEnter: (event: DragEvent) => void;
    readonly onDragOver: (event: DragEvent) => void;
    readonly onDragLeave: () => void;
    readonly onDrop: (event: DragEvent) => void;
  };
}

// A drop target for nodes dragged out of the address-space tree: it takes only drags that carry
// a node, and only while enabled, as a copy. `dropped` gets the decoded node, or undefined when
// the drag said it was a node but its data could not be read. A detached window passes the node
// the main window says it is dragging (`relayed`), since it cannot see the node type itself.
export function useNodeDropTarget(
  enabled: boolean,
  dropped: (node: NodeDragPayload | undefined) => void,
  relayed?: NodeDragPayload,
): NodeDropTarget {
  const [dragging, setDragging] = useState(false);
  const accepts = (event: DragEvent) => enabled && dragMayCarryNode(event.dataTransfer.types, relayed);
  const over = (event: DragEvent) => {
    if (!accepts(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    if (!dragging) setDragging(true);
  };
  return {
    dragging,
    targetProps: {
      "data-dragging": String(dragging),
      onDragEnter: over,
      onDragOver: over,
      onDragLeave: () => setDragging(false),
      onDrop: (event: DragEvent) => {
        setDragging(false);
        if (!accepts(event)) return;
        // Taken either way: text that is not the relayed node must not land in the page.
        event.preventDefault();
        const node = droppedNode(event.dataTransfer, relayed);
        if (node !== "none") dropped(node);
      },
    },
  };
}
