// The performance pane: variables dropped from the tree, the workload, Start and Stop, and two
// dials fed by a light poll of the native run's counters. The native run owns the truth; the
// pane only asks for its statistics four times a second.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import { Tooltip } from "../shared/components";
import Typography from "@mui/material/Typography";
import { useRef, useState } from "react";
import type { BridgeOperation, CommandResult, OperationResult } from "../bridge/messages";
import { useNodeDropTarget } from "../address-space";
import { statusCodeName } from "../shared/status-code";
import { useWhileShown } from "../shared/pane-shown";
import { PerformanceDial } from "./PerformanceDial";
import {
  checkStatistics,
  connectFirstMessage,
  currentRates,
  defaultPerformanceSettings,
  dropNode,
  limits,
  messagesPerTurn,
  niceScale,
  nodeLabel,
  notReadableNodeMessage,
  startParameters,
  statisticsFailedMessage,
  statisticsLine,
  stopFailedMessage,
  validatePerformanceSettings,
  zeroRates,
  zeroStatistics,
  type MeasurementMode,
  type PerformanceSettings,
  type PerformanceStatistics,
  type Rates,
} from "./performance";

export interface PerformancePaneBridge {
  sendOperations(operations: readonly BridgeOperation[], timeoutMilliseconds?: number): Promise<OperationResult[]>;
  sendCommand(command: string, params?: Record<string, unknown>, timeoutMilliseconds?: number): Promise<CommandResult>;
}

export interface PerformancePaneProps {
  bridge: PerformancePaneBridge | null | undefined;
  enabled: boolean;
  /** Held by the main view for the page's lifetime; the pane keeps its own copy without it. */
  settings?: PerformanceSettings;
  onSettings?: (settings: PerformanceSettings) => void;
}

export const pollIntervalMilliseconds = 250;
const pollTimeoutMilliseconds = 5000;

export const methodologySections: readonly { heading: string; text: string }[] = [
  {
    heading: "Workload",
    text: "Read-only Value attribute requests. Drop Variable or VariableType nodes from the tree into Nodes to read. Each client runs on its own native thread and event loop, using the connected endpoint and security settings. Reads per request is fixed; target nodes are randomized with replacement in precomputed batches. Outstanding requests/client controls how many requests can be in flight at once.",
  },
  {
    heading: "Measurement modes",
    text: "Timed runs stop after the selected number of seconds. Continuous runs measure until stopped. During a run, the dials show interval rates, refreshed up to four times per second. After stopping, they retain whole-run averages: total responses or value bytes divided by elapsed time, including connection setup and shutdown.",
  },
  {
    heading: "msg/sec",
    text: "Completed successful Read service responses per second, not individual node reads. The scale is 500,000 per turn. Higher rates use additional turns with an offset indicator; the numeric readout always shows the full rate.",
  },
  {
    heading: "kByte/sec",
    text: "Only binary-encoded value elements are counted. A Double contributes 8 bytes; ten Doubles contribute 80 bytes. Response headers, diagnostics, DataValue status and timestamps, and outer Variant type tags, array lengths and dimensions are excluded. Each element retains its own encoding, including string lengths and structure fields. Missing and empty values contribute zero. One kByte is 1,000 bytes. This is not network bandwidth; request traffic, framing and security overhead are excluded. The byte-rate scale adjusts automatically.",
  },
  {
    heading: "Stopping and limits",
    text: "Use only on servers you are authorized to load-test. Stop, leaving this pane, disconnecting or closing the app stops the workers. A bad read or service status also stops the run. Limits are 16 clients, 1,000 reads per request and 10,000 outstanding requests per client, with no more than 10,000 outstanding requests and 64,000 in-flight reads in total. Timed runs accept 1–86,400 seconds; continuous runs have no time limit.",
  },
];

interface Measurement {
  statistics: PerformanceStatistics;
  rates: Rates;
  peak: number;
}

const idleMeasurement: Measurement = { statistics: zeroStatistics, rates: zeroRates, peak: 0 };

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function PerformancePane({ bridge, enabled, settings: givenSettings, onSettings }: PerformancePaneProps) {
  const [ownSettings, setOwnSettings] = useState<PerformanceSettings>(defaultPerformanceSettings);
  const settings = givenSettings ?? ownSettings;
  const setSettings = (next: PerformanceSettings) => {
    if (onSettings) onSettings(next);
    else setOwnSettings(next);
  };

  const [measurement, setMeasurement] = useState<Measurement>(idleMeasurement);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [methodologyOpen, setMethodologyOpen] = useState(false);

  const startedHere = useRef(false);
  const starting = useRef(false);
  const generation = useRef(0);
  const mounted = useRef(false);
  // The rates compare with the previous answer, which the poll reads outside React's render.
  const previous = useRef<PerformanceStatistics>(zeroStatistics);

  // Polled only while the pane shows; leaving it stops the poll and a run started here.
  useWhileShown(() => {
    mounted.current = true;
    if (!bridge) return () => void (mounted.current = false);
    let inFlight = false;
    const poll = () => {
      if (inFlight || starting.current) return;
      inFlight = true;
      const asked = generation.current;
      bridge
        .sendOperations([{ operation: "GetPerformanceStatistics" }], pollTimeoutMilliseconds)
        .then(([answer]) => {
          if (!mounted.current || asked !== generation.current) return;
          if (!answer || answer.serviceResult !== 0) throw new Error(statisticsFailedMessage);
          const statistics = checkStatistics(answer.result);
          const rates = currentRates(previous.current, statistics);
          previous.current = statistics;
          setMeasurement((current) => ({ statistics, rates, peak: Math.max(current.peak, rates.kbytes) }));
        })
        .catch((failure: unknown) => {
          if (mounted.current && asked === generation.current) setError(errorText(failure));
        })
        .finally(() => {
          inFlight = false;
        });
    };
    poll();
    const timer = setInterval(poll, pollIntervalMilliseconds);
    return () => {
      mounted.current = false;
      clearInterval(timer);
      // Leaving the pane stops a run it started.
      if (startedHere.current) bridge.sendCommand("stopPerformance", {}).catch(() => undefined);
    };
  }, [bridge]);

  const { statistics, rates, peak } = measurement;
  const running = statistics.running || busy;
  const validation = validatePerformanceSettings(settings);
  const canStart = Boolean(bridge) && enabled && !running && validation === undefined;

  const start = async () => {
    if (!bridge || !canStart) return;
    startedHere.current = true;
    starting.current = true;
    generation.current += 1;
    setBusy(true);
    setError("");
    previous.current = zeroStatistics;
    setMeasurement(idleMeasurement);
    try {
      const result = await bridge.sendCommand("startPerformance", startParameters(settings));
      if (result.statusCode !== 0) {
        const name = statusCodeName(result.statusCode);
        throw new Error(
          "Unable to start benchmark: " +
            (name === "Unknown" && result.statusCodeName ? result.statusCodeName : name) +
            ". Use the native app and a connected, authorized test server.",
        );
      }
      const requested = startParameters(settings).durationSeconds as number;
      if (mounted.current) setMeasurement({ ...idleMeasurement, statistics: { ...zeroStatistics, running: true, durationSeconds: requested } });
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      starting.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const stop = async () => {
    if (!bridge) return;
    setBusy(true);
    try {
      const result = await bridge.sendCommand("stopPerformance", {});
      if (result.statusCode !== 0) throw new Error(stopFailedMessage);
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const drop = useNodeDropTarget(!running && enabled, (payload) => {
    setError("");
    if (!payload) {
      setError(notReadableNodeMessage);
      return;
    }
    const outcome = dropNode(settings, payload);
    if (outcome.kind === "refused") setError(outcome.message);
    else if (outcome.kind === "added") setSettings(outcome.settings);
  });

  const numberField = (label: string, key: "readsPerRequest" | "clients" | "outstandingPerClient" | "durationSeconds", max: number) => (
    <TextField
      size="small"
      type="number"
      label={label}
      value={Number.isNaN(settings[key]) ? "" : String(settings[key])}
      disabled={running}
      onChange={(event) => setSettings({ ...settings, [key]: event.target.value === "" ? Number.NaN : Number(event.target.value) })}
      slotProps={{ htmlInput: { min: 1, max, step: 1 } }}
    />
  );

  const shownError =
    error || (statistics.statusCode !== 0 ? "Benchmark stopped on status " + statusCodeName(statistics.statusCode) + "." : "");
  const status = statistics.stopping ? "Stopping…" : running ? "Test running" : "";
  const line = statisticsLine(statistics);

  return (
    <Box
      component="section"
      className="xq-performance-pane"
      role="region"
      aria-label="Performance"
      sx={{ height: "100%", overflow: "auto", p: 1.5, boxSizing: "border-box", display: "grid", gap: 1.5, alignContent: "start" }}
    >
      <Box sx={{ display: "flex", gap: 1, alignItems: "center", flexWrap: "wrap" }}>
        <Typography variant="h6" component="h2" sx={{ mr: "auto" }}>
          Performance
        </Typography>
        <Typography variant="body2" role="status" color={statistics.stopping ? "warning.main" : "text.secondary"}>
          {status}
        </Typography>
        <Button variant="outlined" size="small" onClick={() => setMethodologyOpen(true)}>
          Methodology
        </Button>
        <Button variant="contained" size="small" disabled={!canStart} onClick={() => void start()}>
          Start
        </Button>
        <Button
          variant="outlined"
          color="error"
          size="small"
          disabled={!bridge || !running || busy || statistics.stopping}
          onClick={() => void stop()}
        >
          Stop
        </Button>
      </Box>
      {!enabled ? <Alert severity="info">{connectFirstMessage}</Alert> : null}
      {shownError ? <Alert severity="error">{shownError}</Alert> : null}
      {enabled && settings.nodes.length > 0 && validation ? <Alert severity="warning">{validation}</Alert> : null}
      <Box
        role="group"
        aria-label="Nodes to read"
        aria-disabled={running || !enabled}
        {...drop.targetProps}
        sx={{
          border: 1,
          borderStyle: "dashed",
          borderColor: drop.dragging ? "primary.main" : "divider",
          bgcolor: drop.dragging ? "action.hover" : "transparent",
          borderRadius: 1,
          p: 1,
          minHeight: 56,
        }}
      >
        <Typography variant="caption" color="text.secondary" component="div" sx={{ mb: 0.5 }}>
          Nodes to read
        </Typography>
        {settings.nodes.length === 0 ? (
          <Typography variant="body2" color="text.secondary">
            Drop variables here
          </Typography>
        ) : (
          <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.5 }}>
            {settings.nodes.map((node) => (
              <Tooltip key={node.nodeId} title={node.nodeId}>
                <Chip
                  size="small"
                  label={nodeLabel(node)}
                  onDelete={
                    running
                      ? undefined
                      : () => setSettings({ ...settings, nodes: settings.nodes.filter((entry) => entry.nodeId !== node.nodeId) })
                  }
                />
              </Tooltip>
            ))}
          </Box>
        )}
      </Box>
      <Box sx={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(150px, 1fr))", gap: 1.5 }}>
        <TextField
          select
          size="small"
          label="Measurement"
          value={settings.mode}
          disabled={running}
          onChange={(event) => setSettings({ ...settings, mode: event.target.value as MeasurementMode })}
        >
          <MenuItem value="timed">Timed run</MenuItem>
          <MenuItem value="continuous">Continuous</MenuItem>
        </TextField>
        {settings.mode === "timed" ? numberField("Duration (seconds)", "durationSeconds", limits.durationSeconds) : null}
        {numberField("Reads per request", "readsPerRequest", limits.readsPerRequest)}
        {numberField("Number of clients", "clients", limits.clients)}
        {numberField("Outstanding requests/client", "outstandingPerClient", limits.outstandingPerClient)}
      </Box>
      <Box sx={{ display: "grid", gridTemplateColumns: "repeat(auto-fit, minmax(240px, 320px))", gap: 3, justifyContent: "center" }}>
        <PerformanceDial label="msg/sec" value={rates.messages} maximum={messagesPerTurn} multiTurn />
        <PerformanceDial label="kByte/sec" value={rates.kbytes} maximum={niceScale(peak)} />
      </Box>
      {line ? (
        <Typography variant="body2" color="text.secondary" className="xq-performance-statistics" sx={{ textAlign: "center" }}>
          {line}
        </Typography>
      ) : null}
      <Dialog open={methodologyOpen} onClose={() => setMethodologyOpen(false)} maxWidth="sm" fullWidth aria-labelledby="xq-performance-methodology">
        <DialogTitle id="xq-performance-methodology">Methodology</DialogTitle>
        <DialogContent dividers>
          {methodologySections.map((section) => (
            <Box key={section.heading} component="section" sx={{ mb: 2, "&:last-of-type": { mb: 0 } }}>
              <Typography variant="subtitle2" component="h3">
                {section.heading}
              </Typography>
              <Typography variant="body2">{section.text}</Typography>
            </Box>
          ))}
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setMethodologyOpen(false)}>Close</Button>
        </DialogActions>
      </Dialog>
    </Box>
  );
}

export default PerformancePane;
