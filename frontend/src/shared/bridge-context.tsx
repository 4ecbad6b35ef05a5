// The bridge client of the view a component is drawn in, for widgets deep in a pane (value
// editors, NodeId pickers) that talk to the native side without it being handed down.
import { createContext, useContext } from "react";
import type { BridgeClient } from "../bridge/client";

export const BridgeContext = createContext<BridgeClient | undefined>(undefined);

export function useBridge(): BridgeClient | undefined {
  return useContext(BridgeContext);
}
