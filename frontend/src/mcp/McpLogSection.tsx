// The MCP log section of the AI/MCP pane: the call counters and the log of every tool call.
// Each main-loop turn of the host brings one message with its calls' access records and a state
// with new counters; the section follows them on its own and folds them into one update: at
// once for a call after a quiet spell, at most once a second while calls stream. Each update
// repaints the pane, and the program's main loop, which also answers the agent, presents every
// repaint: at two updates a second an agent's calls still took a fifth longer with the log in
// view, at one they took no longer than with the pane closed. The settings beside it do not
// render for a tool call at all.
import Typography from "@mui/material/Typography";
import { memo, useEffect, useMemo, useRef, useState } from "react";
import type { BridgeNotification, McpAccessEntry } from "../bridge/messages";
import { frameBatch, throttledFrames } from "../shared/frame-batch";
import { usePaneVisibility, useWhileShown } from "../shared/pane-shown";
import { LogPane, type LogColumn } from "../log";
import { NodeIdCell, SectionTitle } from "../shared/components";
import {
  clearMcpLog,
  durationText,
  formatMcpLogRows,
  initialMcpLogState,
  localTimeOfDay,
  mcpLogInput,
  mergeAccessEntries,
  resetMcpLog,
  withMaximumRows,
  type McpLogInput,
  type McpLogRow,
} from "./mcp-log";

export interface McpLogSource {
  subscribeNotificationBatches(listener: (batch: readonly BridgeNotification[]) => void): () => void;
}

export interface McpLogSectionProps {
  bridge: McpLogSource;
  // Counts the runs started from this pane; a new run numbers its records from 1 again.
  run: number;
}

const hostTools = [
  "get_access_policy",
  "get_connection_info",
  "browse_node",
  "resolve_node",
  "read_nodes",
  "read_node",
  "write_node",
  "read_method_signature",
  "call_method",
];

// Between two updates of the log while calls stream; short enough that it still reads as live.
const logUpdateSpacingMilliseconds = 1000;

// A narrow pane (the main window at 860 px) takes room from the other columns, down to their
// minimums, so that the Result column and its header stay in view.
const logColumns: readonly LogColumn<McpLogRow>[] = [
  { field: "timestamp", headerName: "Timestamp", width: 100, minWidth: 90, valueFormatter: (value: string) => localTimeOfDay(value) },
  { field: "category", headerName: "Tool", width: 170, minWidth: 92 },
  { field: "nodeId", headerName: "Node", width: 220, minWidth: 96, renderCell: (params) => <NodeIdCell value={params.value} /> },
  { field: "durationMs", headerName: "Duration", width: 90, minWidth: 76, valueFormatter: (value: number) => durationText(value) },
  { field: "message", headerName: "Result", flex: 1, minWidth: 200 },
];

interface CallCounts {
  requests: number;
  failures: number;
}

const mostHeldInputs = 1000;

export const McpLogSection = memo(function McpLogSection({ bridge, run }: McpLogSectionProps) {
  const [log, setLog] = useState(initialMcpLogState);
  const [counts, setCounts] = useState<CallCounts>({ requests: 0, failures: 0 });
  const [shownRun, setShownRun] = useState(run);
  if (shownRun !== run) {
    setShownRun(run);
    setLog(resetMcpLog);
  }

  // While the pane is hidden the calls are kept, not drawn: shown again, it draws them at once.
  const visibility = usePaneVisibility();
  const held = useRef<{ inputs: McpLogInput[]; take: (inputs: readonly McpLogInput[]) => void }>({ inputs: [], take: () => undefined });
  useWhileShown(() => {
    const kept = held.current;
    if (kept.inputs.length > 0) kept.take(kept.inputs.splice(0));
  }, []);

  useEffect(() => {
    const take = (inputs: readonly McpLogInput[]) => {
      const entries: McpAccessEntry[] = [];
      let latest: CallCounts | undefined;
      for (const input of inputs) {
        entries.push(...input.entries);
        if (input.counts) latest = input.counts;
      }
      if (entries.length > 0) setLog((state) => mergeAccessEntries(state, entries));
      if (latest) {
        const next = latest;
        setCounts((shown) => (shown.requests === next.requests && shown.failures === next.failures ? shown : next));
      }
    };
    held.current.take = take;
    const batch = frameBatch<McpLogInput>((inputs) => {
      const kept = held.current;
      if (visibility.shown) return take(inputs);
      kept.inputs.push(...inputs);
      // A busy agent and a pane hidden for long: the log takes them now and then all the same,
      // rather than the page holding them all.
      if (kept.inputs.length >= mostHeldInputs) take(kept.inputs.splice(0));
    }, throttledFrames(logUpdateSpacingMilliseconds));
    // One input per message: a turn's records come with the state that counts them.
    const stop = bridge.subscribeNotificationBatches((notifications) => {
      const input = mcpLogInput(notifications);
      if (input) batch.push(input);
    });
    return () => {
      stop();
      batch.cancel();
    };
  }, [bridge, visibility]);

  const history = useMemo(
    () => ({
      logs: log.rows,
      maximumRows: log.maximumRows,
      updateMaximumRows: (rows: number) => setLog((state) => withMaximumRows(state, rows)),
      clear: () => setLog(clearMcpLog),
    }),
    [log.rows, log.maximumRows],
  );

  return (
    <section className="xq-mcp-log" aria-label="MCP log">
      <SectionTitle
        title="MCP Log"
        actions={
          <>
            <Typography variant="body2" component="span">
              Tool calls: {counts.requests}
            </Typography>
            <Typography variant="body2" component="span">
              Tool errors: {counts.failures}
            </Typography>
          </>
        }
      />
      <LogPane<McpLogRow>
        history={history}
        label="MCP log entries"
        gridLabel="MCP access log"
        noRowsLabel="No MCP tool calls yet."
        columns={logColumns}
        fillColumn="message"
        knownCategories={hostTools}
        formatRows={formatMcpLogRows}
      />
    </section>
  );
});
