import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { TorvanRoot } from "../app/TorvanRoot";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { EventHistoryPane, HistoryAssembler, initialDetachedHistory, mergeHistory, type DetachedHistory } from "../events";
import { isAppearancePreference, publishAppearance } from "../settings/application-settings";
import { registerNodeIdPickers } from "../app/node-id-pickers";
import { loadDataTable } from "../shared/components";
import { afterNextPaint } from "../shared/event-loop";

export const missingEventWorkspaceMessage = "Missing native event history workspace bridge";

const emptyHistory = initialDetachedHistory();

// The detached Event History holds a copy only: the main window owns the history, sends it in
// chunks while this window is open, and takes the buffer and clearing as actions.
export function EventHistoryWindow({ workspace }: { workspace: XqWorkspaceBridge }) {
  const [history, setHistory] = useState<DetachedHistory>(initialDetachedHistory);
  // The history arrives as the window's table is made: the grid's making, the first rows and
  // the evicted note drawn in the same task were one long task. The history is shown once the
  // grid is in and has been painted empty: the table takes the grid in the frame after it has
  // loaded (or after the window's first, should it load sooner), the history a frame later.
  const [tableDrawn, setTableDrawn] = useState(false);
  useEffect(() => {
    let live = true;
    const drawn = () => {
      if (live) setTableDrawn(true);
    };
    loadDataTable().then(afterNextPaint).then(afterNextPaint).then(drawn, drawn);
    return () => {
      live = false;
    };
  }, []);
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
