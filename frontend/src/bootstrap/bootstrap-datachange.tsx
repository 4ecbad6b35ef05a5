// The Data Change window: the items of the main window's monitoring, kept in step through the
// monitoring workspace. Every change a user makes here goes back to the main window as an
// action; the main window runs it and publishes the result.
import { useMemo, useState, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import type { BridgeClient } from "../bridge/client";
import type { BridgeNotification } from "../bridge/messages";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { TorvanRoot } from "../app/TorvanRoot";
import { requireNativeBridge, useViewBridgeClient } from "../app/view-bridge";
import { MonitoringPane, type ItemRefusal } from "../monitoring";
import {
  acceptDataChangeState,
  applyDataChangeBatch,
  askForValues,
  DataChangeMirrorStore,
} from "../monitoring/datachange-mirror";
import { subscribeDocumentVisibility } from "../shared/document-visibility";
import { frameBatch } from "../shared/frame-batch";
import { reportOperationError } from "../shared/operation-feedback";
import { registerNodeIdPickers } from "../app/node-id-pickers";

export const missingWorkspaceMessage = "Missing native monitoring workspace bridge";

function requireWorkspace(): XqWorkspaceBridge {
  const workspace = window.xqWorkspace;
  if (!workspace) throw new Error(missingWorkspaceMessage);
  return workspace;
}

// Unique across reloads of the window, so that a stored answer to an earlier request is not
// taken for the answer to this one.
const newRequestToken = (): string => Array.from(crypto.getRandomValues(new Uint32Array(2)), (part) => part.toString(36)).join("-");

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

/**
 * The item changes this window waits for, by their token: the main window answers each with
 * a state whose `answered` member tells how it ended, and the item dialog stays open with what
 * was typed until then, and after a refusal, which is reported here and answered to the dialog.
 * (A connection that ends meanwhile closes the dialog.) A window that closes while it waits
 * gives its tokens up: the main window tells those outcomes instead, and the dialog keeps what
 * was typed for when the window shows again.
 */
function waitingActions(workspace: XqWorkspaceBridge) {
  const waiting = new Map<string, { action: string; settle: (answer: boolean | ItemRefusal) => void }>();
  return {
    ask(action: Record<string, unknown>, what: string): Promise<boolean | ItemRefusal> {
      const token = newRequestToken();
      return new Promise<boolean | ItemRefusal>((resolve) => {
        waiting.set(token, { action: what, settle: resolve });
        try {
          workspace.sendAction({ ...action, answer: token });
        } catch (error) {
          waiting.delete(token);
          throw error;
        }
      });
    },
    take(raw: unknown) {
      const answered = isRecord(raw) ? raw.answered : undefined;
      if (!isRecord(answered) || typeof answered.token !== "string") return;
      const entry = waiting.get(answered.token);
      if (!entry) return;
      waiting.delete(answered.token);
      if (typeof answered.error === "string") {
        reportOperationError(entry.action, answered.error);
        entry.settle({ refused: answered.error });
      } else entry.settle(answered.applied === true);
    },
    release() {
      if (waiting.size === 0) return;
      const entries = [...waiting];
      waiting.clear();
      try {
        workspace.sendAction({ type: "releaseAnswers", tokens: entries.map(([token]) => token) });
      } finally {
        for (const [, entry] of entries) entry.settle(false);
      }
    },
  };
}

function DataChangeWindow() {
  const workspace = requireWorkspace();
  const bridge = requireNativeBridge();
  // Values go to the value cells alone, once per frame however many batches came; the pane
  // renders again only when something else of the mirror changes.
  const [store] = useState(() => new DataChangeMirrorStore());
  const mirror = useSyncExternalStore(store.subscribe, store.shown);
  const liveItems = useMemo(() => ({ subscribe: store.subscribe, current: () => store.current().dataChanges }), [store]);
  const [client, setClient] = useState<BridgeClient | null>(null);
  const [waiting] = useState(() => waitingActions(workspace));

  useViewBridgeClient(bridge, (created) => {
    setClient(created);
    const values = frameBatch<readonly BridgeNotification[]>((batches) =>
      store.update((current) => applyDataChangeBatch(current, batches.length === 1 ? batches[0] : batches.flat())),
    );
    const stopBatches = created.subscribeNotificationBatches((batch) => values.push(batch));
    const stopState = workspace.onState((raw) => {
      // A publication keeps the values received before it, which must be in the mirror first.
      values.flush();
      store.update((current) => acceptDataChangeState(current, raw));
      waiting.take(raw);
    });
    // The stored state answers at once, but with the values of the last change of the items;
    // the main window is asked for the current ones as well, here and whenever the window shows
    // again, since a hidden window receives no values.
    workspace.requestState();
    const askForCurrentValues = () => {
      values.flush();
      const token = newRequestToken();
      store.update((current) => askForValues(current, token));
      workspace.sendAction({ type: "requestState", token });
    };
    askForCurrentValues();
    const stopVisibility = subscribeDocumentVisibility((visible) => {
      if (visible) askForCurrentValues();
      // Closed (or out of sight): what it waits for is told by the main window.
      else waiting.release();
    });
    return () => {
      stopVisibility();
      stopState();
      stopBatches();
      values.cancel();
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
        liveItems={liveItems}
        node={mirror.selectedNode}
        draggedNode={mirror.draggedNode}
        subscriptions={mirror.subscriptions}
        dataChanges={mirror.dataChanges}
        defaultSubscription={mirror.defaultSubscription}
        selectedDataChange={mirror.selectedDataChange}
        enabled={mirror.connectionState === "connected"}
        busy={mirror.monitoringBusy}
        stale={mirror.stale ?? null}
        onAddSubscription={(settings) => send({ type: "addSubscription", settings })}
        onModifySubscription={(resource, settings) => send({ type: "modifySubscription", resource, settings })}
        onRemoveSubscription={(resource) => resource !== undefined && send({ type: "removeSubscription", resource })}
        onDefaultSubscription={(resource) => send({ type: "setDefaultSubscription", resource })}
        onAddDataChange={(settings) => waiting.ask({ type: "addDataChange", settings }, "Add monitored item")}
        onModifyDataChange={(resource, settings) => waiting.ask({ type: "modifyDataChange", resource, settings }, "Modify monitored item")}
        onRemoveDataChange={(resource) => resource !== undefined && send({ type: "removeDataChange", resource })}
        onSelectDataChange={(resource) => store.update((current) => ({ ...current, selectedDataChange: resource }))}
      />
    </main>
  );
}

export function mountApplication(root: HTMLElement): () => void {
  registerNodeIdPickers();
  const app = createRoot(root);
  app.render(
    <TorvanRoot>
      <DataChangeWindow />
    </TorvanRoot>,
  );
  return () => app.unmount();
}
