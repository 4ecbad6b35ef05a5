// The Data Change window: the items of the main window's monitoring, kept in step through the
// monitoring workspace. Every change a user makes here goes back to the main window as an
// action; the main window runs it and publishes the result.
import { useReducer, useState } from "react";
import { createRoot } from "react-dom/client";
import type { BridgeClient } from "../bridge/client";
import type { BridgeNotification } from "../bridge/messages";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { TorvanRoot } from "../app/TorvanRoot";
import { requireNativeBridge, useViewBridgeClient } from "../app/view-bridge";
import { MonitoringPane } from "../monitoring";
import {
  acceptDataChangeState,
  applyDataChangeBatch,
  emptyDataChangeMirror,
  type DataChangeMirror,
} from "../monitoring/datachange-mirror";
import { registerNodeIdPickers } from "../app/node-id-pickers";

export const missingWorkspaceMessage = "Missing native monitoring workspace bridge";

type MirrorAction =
  | { kind: "state"; raw: unknown }
  | { kind: "batch"; batch: readonly BridgeNotification[] }
  | { kind: "select"; resource: number };

function reduce(mirror: DataChangeMirror, action: MirrorAction): DataChangeMirror {
  switch (action.kind) {
    case "state":
      return acceptDataChangeState(mirror, action.raw);
    case "batch":
      return applyDataChangeBatch(mirror, action.batch);
    case "select":
      return { ...mirror, selectedDataChange: action.resource };
  }
}

function requireWorkspace(): XqWorkspaceBridge {
  const workspace = window.xqWorkspace;
  if (!workspace) throw new Error(missingWorkspaceMessage);
  return workspace;
}

function DataChangeWindow() {
  const workspace = requireWorkspace();
  const bridge = requireNativeBridge();
  const [mirror, dispatch] = useReducer(reduce, emptyDataChangeMirror);
  const [client, setClient] = useState<BridgeClient | null>(null);

  useViewBridgeClient(bridge, (created) => {
    setClient(created);
    const stopBatches = created.subscribeNotificationBatches((batch) => dispatch({ kind: "batch", batch }));
    const stopState = workspace.onState((raw) => dispatch({ kind: "state", raw }));
    workspace.requestState();
    return () => {
      stopState();
      stopBatches();
      setClient(null);
    };
  });

  const send = (action: Record<string, unknown>) => workspace.sendAction(action);
  return (
    <main className="xq-detached-view" aria-label="Data Change" data-xq-workbench>
      <MonitoringPane
        mode="data-change"
        showSubscriptions={false}
        bridge={client}
        node={mirror.selectedNode}
        draggedNode={mirror.draggedNode}
        subscriptions={mirror.subscriptions}
        dataChanges={mirror.dataChanges}
        defaultSubscription={mirror.defaultSubscription}
        selectedDataChange={mirror.selectedDataChange}
        enabled={mirror.connectionState === "connected"}
        busy={mirror.monitoringBusy}
        onAddSubscription={(settings) => send({ type: "addSubscription", settings })}
        onModifySubscription={(resource, settings) => send({ type: "modifySubscription", resource, settings })}
        onRemoveSubscription={(resource) => resource !== undefined && send({ type: "removeSubscription", resource })}
        onDefaultSubscription={(resource) => send({ type: "setDefaultSubscription", resource })}
        onAddDataChange={(settings) => send({ type: "addDataChange", settings })}
        onModifyDataChange={(resource, settings) => send({ type: "modifyDataChange", resource, settings })}
        onRemoveDataChange={(resource) => resource !== undefined && send({ type: "removeDataChange", resource })}
        onSelectDataChange={(resource) => dispatch({ kind: "select", resource })}
      />
    </main>
  );
}

export function mountApplication(root: HTMLElement): void {
  registerNodeIdPickers();
  createRoot(root).render(
    <TorvanRoot>
      <DataChangeWindow />
    </TorvanRoot>,
  );
}
