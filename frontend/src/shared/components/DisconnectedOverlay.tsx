import Box from "@mui/material/Box";
import type { DragEvent, SyntheticEvent } from "react";

function swallow(event: SyntheticEvent) {
  event.preventDefault();
  event.stopPropagation();
}

function refuseDrop(event: DragEvent) {
  swallow(event);
  event.dataTransfer.dropEffect = "none";
}

/** Covers an area that cannot be used while no server is connected, and takes its clicks and drops. */
export function DisconnectedOverlay() {
  return (
    <Box
      className="xq-disconnected-overlay"
      aria-hidden="true"
      title="Connect to an OPC UA server to use this area"
      onClick={swallow}
      onContextMenu={swallow}
      onDragOver={refuseDrop}
      onDrop={swallow}
    />
  );
}
