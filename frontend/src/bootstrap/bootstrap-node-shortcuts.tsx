// The Node Shortcuts window: the main window's shortcuts with trends of this window's own,
// kept in step through the node-shortcuts workspace. Changes go back as actions that name the
// endpoint the rows belong to, so the main window ignores them once it moved on.
import { useMemo, useReducer, useState } from "react";
import { createRoot } from "react-dom/client";
import type { BridgeClient } from "../bridge/client";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { TorvanRoot } from "../app/TorvanRoot";
import { useViewBridgeClient } from "../app/view-bridge";
import { ShortcutsPanel } from "../monitoring";
import { ShortcutsMirror } from "../monitoring/shortcuts-mirror";
import { PaneSuspense } from "../shared/lazy-pane";
import { MethodCallDialog } from "../workbench/feature-panes";
import { registerNodeIdPickers } from "../app/node-id-pickers";

export const missingShortcutsWorkspaceMessage = "Missing native node shortcuts workspace bridge";
export const missingShortcutsBridgeMessage = "Missing native bridge";

function requireGlobals() {
  const workspace = window.xqShortcutsWorkspace;
  if (!workspace) throw new Error(missingShortcutsWorkspaceMessage);
  const bridge = window.xqBridge;
  if (!bridge) throw new Error(missingShortcutsBridgeMessage);
  return { workspace, bridge };
}

interface MethodCall {
  method: { nodeId: string; browseName: string; displayName: string; nodeClass: number };
  objectId?: string;
}

function NodeShortcutsWindow() {
  const { workspace, bridge } = requireGlobals();
  const [, refresh] = useReducer((count: number) => count + 1, 0);
  const [client, setClient] = useState<BridgeClient | null>(null);
  const [call, setCall] = useState<MethodCall | null>(null);
  const mirror = useMemo(
    () =>
      new ShortcutsMirror(
        (endpointUrl, nodeId) => send(workspace, { type: "requestTrend", endpointUrl, nodeId }),
        Date.now,
        () => workspace.requestState(),
      ),
    [workspace],
  );

  const readTrend = useMemo(() => (nodeId: string) => mirror.readTrend(nodeId), [mirror]);

  useViewBridgeClient(bridge, (created) => {
    setClient(created);
    // Asked first: a change that came before this window listened is then let go, not taken
    // as a missed one.
    mirror.requestState();
    const stop = workspace.onState((raw) => {
      // A state or change that changed nothing this window shows draws nothing.
      const { state, revision } = mirror;
      if (mirror.accept(raw) && (mirror.state !== state || mirror.revision !== revision)) refresh();
    });
    return () => {
      stop();
      setClient(null);
    };
  });

  const state = mirror.state;
  const connected = state.connectionState === "connected";
  const act = (action: Record<string, unknown>) => send(workspace, { ...action, endpointUrl: state.endpointUrl });
  return (
    <main className="xq-detached-view" aria-label="Node Shortcuts window" data-xq-workbench>
      <ShortcutsPanel
        rows={state.rows}
        monitoredNodeIds={state.monitoredNodeIds}
        namespaceColors={state.namespaceColors}
        readTrend={readTrend}
        trendRevision={mirror.revision}
        selectedNode={state.selectedNode}
        draggedNode={state.draggedNode}
        enabled={connected}
        onAdd={(node) => act({ type: "add", node })}
        onRemove={(nodeId) => act({ type: "remove", nodeId })}
        onSelect={(nodeId) => act({ type: "select", nodeId })}
        onShowDataChange={(nodeId) => act({ type: "showDataChange", nodeId })}
        onCall={(method, objectId) => setCall({ method, objectId })}
      />
      {call && client && connected ? (
        <PaneSuspense>
          <MethodCallDialog open bridge={client} method={call.method} objectId={call.objectId} onClose={() => setCall(null)} />
        </PaneSuspense>
      ) : null}
    </main>
  );
}

function send(workspace: XqWorkspaceBridge, action: Record<string, unknown>): void {
  workspace.sendAction(action);
}

// The window reloads this view each time it is shown, so a hidden one lets it go.
export function mountApplication(root: HTMLElement): () => void {
  registerNodeIdPickers();
  const app = createRoot(root);
  app.render(
    <TorvanRoot>
      <NodeShortcutsWindow />
    </TorvanRoot>,
  );
  return () => app.unmount();
}
