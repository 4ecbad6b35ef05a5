import { useCallback, useMemo, useReducer } from "react";
import { createRoot } from "react-dom/client";
import { TorvanRoot } from "../app/TorvanRoot";
import { requireNativeBridge, useViewBridgeClient } from "../app/view-bridge";
import { LogPane } from "../log";
import {
  applyLogBatch,
  clampMaximumLogRows,
  initialMaximumLogRows,
  truncateLogRows,
  type LogEntry,
  type LogHistory,
} from "../log/log-history";

interface LogState {
  logs: readonly LogEntry[];
  maximumRows: number;
}

type LogAction =
  | { kind: "batch"; batch: readonly { type: string }[] }
  | { kind: "limit"; maximumRows: number }
  | { kind: "clear" };

function reduceLog(state: LogState, action: LogAction): LogState {
  switch (action.kind) {
    case "batch": {
      const logs = applyLogBatch(state.logs, state.maximumRows, action.batch);
      return logs === state.logs ? state : { ...state, logs };
    }
    case "limit":
      return {
        maximumRows: action.maximumRows,
        logs: truncateLogRows(state.logs, action.maximumRows),
      };
    case "clear":
      return { ...state, logs: [] };
  }
}

// The history of the log window. The native side keeps its own copy for windows opened later;
// the limit and the clearing are passed on so both copies agree.
export function useLogWindowHistory(): LogHistory {
  const bridge = requireNativeBridge();
  const [state, dispatch] = useReducer(reduceLog, {
    logs: [],
    maximumRows: initialMaximumLogRows,
  });
  useViewBridgeClient(bridge, (client) =>
    client.subscribeNotificationBatches((batch) => dispatch({ kind: "batch", batch })),
  );
  const updateMaximumRows = useCallback((requested: number) => {
    const maximumRows = clampMaximumLogRows(requested);
    dispatch({ kind: "limit", maximumRows });
    window.xqWindow?.postMessage(`log-history-limit:${maximumRows}`);
  }, []);
  const clear = useCallback(() => {
    dispatch({ kind: "clear" });
    window.xqWindow?.postMessage("clear-log-history");
  }, []);
  return useMemo(
    () => ({ logs: state.logs, maximumRows: state.maximumRows, updateMaximumRows, clear }),
    [state, updateMaximumRows, clear],
  );
}

function LogWindow() {
  return <LogPane history={useLogWindowHistory()} />;
}

// The window reloads this view each time it is shown, so a hidden one lets it go.
export function mountApplication(root: HTMLElement): () => void {
  const app = createRoot(root);
  app.render(
    <TorvanRoot>
      <LogWindow />
    </TorvanRoot>,
  );
  return () => app.unmount();
}
