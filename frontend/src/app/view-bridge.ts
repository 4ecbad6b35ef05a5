// The bridge client of a view that talks to the native side: one per mounted view, bound to the
// shared application settings for as long as the view lives and disposed with it.
import { useEffect } from "react";
import { BridgeClient } from "../bridge/client";
import type { XqBridge } from "../bridge/page-globals";
import { bindApplicationSettings } from "../settings/application-settings";

export const missingBridgeMessage = "Missing native xq\\Torvan bridge";

// Called while rendering, so a window opened without the native scripts fails to render with
// a plain message instead of a view that silently never answers.
export function requireNativeBridge(): XqBridge {
  const bridge = window.xqBridge;
  if (!bridge) throw new Error(missingBridgeMessage);
  return bridge;
}

// `attach` wires the view to its client and returns what undoes it; it runs after the settings
// are bound and is undone before the client goes.
export function useViewBridgeClient(
  bridge: XqBridge,
  attach: (client: BridgeClient) => () => void,
): void {
  useEffect(() => {
    const client = new BridgeClient(bridge);
    const unbind = bindApplicationSettings(client);
    const detach = attach(client);
    return () => {
      detach();
      unbind();
      client.dispose();
    };
    // One client per view and bridge object: `attach` is read once, when the client is made.
  }, [bridge]);
}
