import { useCallback, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { TorvanRoot } from "../app/TorvanRoot";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { EventHistoryPane, HistoryAssembler, initialDetachedHistory, mergeHistory, type DetachedHistory } from "../events";
import { isAppearancePreference, publishAppearance } from "../settings/application-settings";
import { registerNodeIdPickers } from "../app/node-id-pickers";
import { loadDataTable } from "../shared/components";

export const missingEventWorkspaceMessage = "Missing native event history workspace bridge";

const emptyHistory = initialDetachedHistory();

// The detached Event History holds a copy only: the main window owns the history, sends it in
// chunks while this window is open, and takes the buffer and clearing as actions.
export function EventHistoryWindow({ workspace }: { workspace: XqWorkspaceBridge }) {
  const [history, setHistory] = useState<DetachedHistory>(initialDetachedHistory);
  // The history arrives as the window's table is made: the grid's making, the first rows and
  // the evicted note drawn in the same task were one long task. The history is shown once the
  // grid itself has been painted, empty. The grid's code is asked for at once; the table makes
  // the grid in a render that gives way to input, which may last a few frames, so no count of
  // frames from the code's arrival tells when it is in. Should the code not load, the history
  // is shown beside the placeholder, as the buffer and the evicted note still hold.
  const [tableDrawn, setTableDrawn] = useState(false);
  const showHistory = useCallback(() => setTableDrawn(true), []);
  useEffect(() => {
    let live = true;
    void loadDataTable().catch(() => live && showHistory());
    return () => {
      live = false;
    };
  }, [showHistory]);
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
  const shown = tableDrawn ? history : emptyHistory;
  return (
    <EventHistoryPane
      workbenchRoot
      records={shown.records}
      limit={shown.limit}
      dropped={shown.dropped}
      onLimit={(value) => workspace.sendAction({ type: "limit", value })}
      onClear={() => workspace.sendAction({ type: "clear" })}
      onTableDrawn={showHistory}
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
