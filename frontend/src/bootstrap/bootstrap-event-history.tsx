import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { TorvanRoot } from "../app/TorvanRoot";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { EventHistoryPane, HistoryAssembler, initialDetachedHistory, mergeHistory, type DetachedHistory } from "../events";
import { isAppearancePreference, publishAppearance } from "../settings/application-settings";
import { registerNodeIdPickers } from "../app/node-id-pickers";

export const missingEventWorkspaceMessage = "Missing native event history workspace bridge";

// The detached Event History holds a copy only: the main window owns the history, sends it in
// chunks while this window is open, and takes the buffer and clearing as actions.
export function EventHistoryWindow({ workspace }: { workspace: XqWorkspaceBridge }) {
  const [history, setHistory] = useState<DetachedHistory>(initialDetachedHistory);
  useEffect(() => {
    const assembler = new HistoryAssembler();
    const stop = workspace.onState((chunk) => {
      const message = assembler.accept(chunk);
      if (!message) return;
      setHistory((current) => mergeHistory(current, message));
      if (isAppearancePreference(message.appearancePreference)) publishAppearance(message.appearancePreference);
    });
    workspace.sendAction({ type: "request" });
    return stop;
  }, [workspace]);
  return (
    <EventHistoryPane
      workbenchRoot
      records={history.records}
      limit={history.limit}
      dropped={history.dropped}
      onLimit={(value) => workspace.sendAction({ type: "limit", value })}
      onClear={() => workspace.sendAction({ type: "clear" })}
    />
  );
}

function requireEventWorkspace(): XqWorkspaceBridge {
  const workspace = window.xqEventWorkspace;
  if (!workspace) throw new Error(missingEventWorkspaceMessage);
  return workspace;
}

function EventHistoryView() {
  return <EventHistoryWindow workspace={requireEventWorkspace()} />;
}

// The window reloads this view each time it is shown, so a hidden one lets it go.
export function mountApplication(root: HTMLElement): () => void {
  registerNodeIdPickers();
  const app = createRoot(root);
  app.render(
    <TorvanRoot>
      <EventHistoryView />
    </TorvanRoot>,
  );
  return () => app.unmount();
}
