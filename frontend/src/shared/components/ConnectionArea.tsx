import Box from "@mui/material/Box";
import type { ReactNode } from "react";
import { DisconnectedOverlay } from "./DisconnectedOverlay";

/** A pane area that cannot be used, and says so on hover, while no server is connected. */
export function ConnectionArea({ connected, children }: { connected: boolean; children?: ReactNode }) {
  return (
    <Box className="xq-connection-area" aria-disabled={!connected}>
      <div className="xq-connection-area-content" inert={!connected}>
        {children}
      </div>
      {!connected && <DisconnectedOverlay />}
    </Box>
  );
}
