import { useRef, useState, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import type { BridgeClient } from "../bridge/client";
import {
  applicationSettings,
  saveApplicationSettings,
  subscribeApplicationSettings,
} from "../settings/application-settings";
import { reportOperationError } from "../shared/operation-feedback";
import { TorvanRoot } from "../app/TorvanRoot";
import { MainFrame, ToolPanes, showsTree, usePaneSelection } from "../app/frame";
import { panePreloadList, startIdlePreload } from "../app/on-demand";
import { requireNativeBridge, useViewBridgeClient } from "../app/view-bridge";

const initialLocation = "opc.tcp://localhost:4840#";
const anonymousSecurity = {
  securityPolicyUri: "http://opcfoundation.org/UA/SecurityPolicy#None",
  userIdentityType: "anonymous",
};
const noAction = () => {};

// Stands in for the main workbench until its state arrives: the frame with a disconnected
// connection, the pane selection, the view's bridge client and the idle preloading of the
// on-demand panes. The first-start flag is for the start-up flow, which comes with the workbench.
function MainWorkbench(_props: { firstStart: boolean }) {
  const bridge = requireNativeBridge();
  const client = useRef<BridgeClient | null>(null);
  useViewBridgeClient(bridge, (created) => {
    client.current = created;
    const stopPreload = startIdlePreload(panePreloadList);
    return () => {
      stopPreload();
      client.current = null;
    };
  });
  const settings = useSyncExternalStore(subscribeApplicationSettings, applicationSettings);
  const panes = usePaneSelection(settings.layout.treeWidth);
  const [location, setLocation] = useState(initialLocation);

  return (
    <MainFrame
      titleBar={{
        busy: false,
        connectionActivity: null,
        canGoBack: false,
        canGoForward: false,
        connectionState: "disconnected",
        connectionProfiles: [],
        connectionSecurity: anonymousSecurity,
        location,
        appearance: settings.appearance,
        selectedProfileId: "",
        onBack: noAction,
        onForward: noAction,
        onLocationCancel: () => setLocation(initialLocation),
        onLocationChange: setLocation,
        onLocationCommit: noAction,
        onProfileSelect: noAction,
        onReload: noAction,
        onConnectionSettings: noAction,
        onShowSettings: () => panes.openTool("settings"),
        onAppearanceChange: (appearance) => {
          if (client.current) {
            saveApplicationSettings(client.current, { appearance }).catch((error: unknown) =>
              reportOperationError("Save settings", error),
            );
          }
        },
        onToggleConnection: noAction,
      }}
      panes={{
        activePane: panes.active,
        connected: false,
        simulationRunning: false,
        tree: <div className="xq-address-space" />,
        treeVisible: showsTree(panes.active),
        treeWidth: panes.treeWidth,
        detail: <ToolPanes activePane={panes.active} openToolPanes={panes.openTools} render={() => null} />,
        openToolPanes: panes.openTools,
        onPaneChange: panes.selectPane,
        onToolOpen: panes.openTool,
        onToolClose: panes.closeTool,
        onTreeResize: panes.resizeTree,
        onTreeReset: panes.resetTree,
        onExportInformationModel: noAction,
      }}
    />
  );
}

export function mountApplication(root: HTMLElement): void {
  createRoot(root).render(
    <TorvanRoot>
      <MainWorkbench firstStart />
    </TorvanRoot>,
  );
}
