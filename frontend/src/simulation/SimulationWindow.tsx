// The Simulation Server window: the server's controls and the process's controls in one
// toolbar row, the live process below them, and the server's log under a divider the user moves.
// It works through the window's own bridge client and session; the main window's connection is
// never touched.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import Paper from "@mui/material/Paper";
import Popper from "@mui/material/Popper";
import Slider from "@mui/material/Slider";
import Switch from "@mui/material/Switch";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import { useTheme } from "@mui/material/styles";
import PlayArrowIcon from "@mui/icons-material/PlayArrow";
import StopIcon from "@mui/icons-material/Stop";
import TuneIcon from "@mui/icons-material/Tune";
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode, type RefObject } from "react";
import { applicationTokens } from "../shared/theme";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { LogPane, type LogHistory } from "../log";
import { Frame, Splitter, Tooltip } from "../shared/components";
import { ProcessDiagram } from "./ProcessDiagram";
import { SimulationController, type SimulationSnapshot } from "./simulation-controller";
import {
  celsius,
  mainWindowConnection,
  percent,
  serverIdle,
  simulationSpeeds,
  speedLabel,
  type Readings,
} from "./simulation-model";

export const defaultLogHeight = 200;
export const minimumLogHeight = 96;
const splitterHeight = 8;
// The log never takes the room the controls and some of the readings need.
const roomAboveLog = 280;
const largestLogHeight = () => Math.max(minimumLogHeight, window.innerHeight - roomAboveLog);

type Actuator = "fillValve" | "drainValve" | "heater";
const actuators: readonly { key: Actuator; label: string }[] = [
  { key: "fillValve", label: "Fill valve" },
  { key: "drainValve", label: "Drain valve" },
  { key: "heater", label: "Heater" },
];

// What the main window publishes about its own connection, to say whether it uses this server.
function useMainWindowConnection(): { endpointUrl: string; connectionState: string } | null {
  const [state, setState] = useState<{ endpointUrl: string; connectionState: string } | null>(null);
  useEffect(() => {
    const workspace: XqWorkspaceBridge | undefined = window.xqSimulationWorkspace;
    if (!workspace) return;
    const stop = workspace.onState((payload: unknown) => {
      const record = mainWindowConnection(payload);
      if (record) setState(record);
    });
    workspace.requestState();
    return stop;
  }, []);
  return state;
}

function ControlGroup({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Box role="group" aria-label={label} sx={{ display: "flex", flexDirection: "column", gap: 0.25, minWidth: 0 }}>
      <Typography variant="caption" color="text.secondary" aria-hidden sx={{ lineHeight: 1.2 }}>
        {label}
      </Typography>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, minHeight: 30 }}>{children}</Box>
    </Box>
  );
}

const Meter = memo(function Meter({ label, value, min, max, text, detail }: {
  label: string;
  value: number;
  min: number;
  max: number;
  text: string;
  detail?: string;
}) {
  const tokens = applicationTokens(useTheme().palette.mode);
  const fraction = Math.min(1, Math.max(0, (value - min) / (max - min)));
  return (
    <Box
      role="meter"
      aria-label={label}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={value}
      aria-valuetext={detail ? `${text}, ${detail}` : text}
      sx={{ display: "grid", gap: 0.5, minWidth: 0 }}
    >
      <Box sx={{ display: "flex", justifyContent: "space-between", gap: 1 }}>
        <Typography variant="body2" noWrap>
          {label}
        </Typography>
        <Typography variant="body2" sx={{ fontVariantNumeric: "tabular-nums", fontWeight: 500 }} noWrap>
          {text}
        </Typography>
      </Box>
      <Box sx={{ height: 8, borderRadius: 4, backgroundColor: tokens.raised, overflow: "hidden" }}>
        {/* The fill changes with every reading: an inline style, where an sx width would add a
            style rule per value to the document and restyle the whole page each time. */}
        <Box sx={{ height: "100%", backgroundColor: tokens.accent }} style={{ width: `${fraction * 100}%` }} />
      </Box>
      {detail && (
        <Typography variant="caption" color="text.secondary" noWrap>
          {detail.replace(/^setpoint/, "Target")}
        </Typography>
      )}
    </Box>
  );
});

function DistilleryControls({ readings }: { readings: Readings | null }) {
  if (!readings) {
    return (
      <Typography variant="body2" color="text.secondary">
        Start the server to see live readings.
      </Typography>
    );
  }
  return (
    <>
      <Box sx={{ display: "grid", gridTemplateColumns: "repeat(auto-fit, minmax(170px, 1fr))", gap: 2 }}>
        <Meter
          label="Kettle temperature"
          value={readings.temperature}
          min={0}
          max={120}
          text={celsius(readings.temperature)}
          detail={`setpoint ${celsius(readings.setpoint)}`}
        />
        <Meter label="Kettle level" value={readings.kettleLevel} min={0} max={100} text={percent(readings.kettleLevel)} />
        <Meter
          label="Distillate level"
          value={readings.distillateLevel}
          min={0}
          max={100}
          text={percent(readings.distillateLevel)}
        />
      </Box>
      <Typography variant="body2" sx={{ mt: 1 }}>
        {readings.state} · batch {readings.cycle}
        {readings.manualControl ? " · manual control" : ""} · {Number(readings.speed.toFixed(2))}×
      </Typography>
    </>
  );
}

const ServerSettings = memo(function ServerSettings({ anchor, snapshot, controller, onClose }: {
  anchor: HTMLElement | null;
  snapshot: Pick<SimulationSnapshot, "server" | "port" | "allowRemote" | "speedPosition">;
  controller: SimulationController;
  onClose: () => void;
}) {
  const main = useMainWindowConnection();
  const server = snapshot.server;
  const locked = !serverIdle(server?.status);
  const endpoints = server && !serverIdle(server.status) ? [server.endpointUrl, ...server.remoteUrls].filter(Boolean) : [];
  const mainUsesIt = !!main && main.connectionState === "connected" && endpoints.includes(main.endpointUrl);
  // The settings open beside their button but are drawn at the end of the page, out of the Tab
  // order: the keyboard's focus goes into them when they open (the port field, or the panel
  // while the port is locked) and back to their button when they close.
  // The panel mounts a render after it opens (its portal's node comes first), so it takes the
  // focus as it mounts; the port field's ref is set by then.
  const portField = useRef<HTMLInputElement>(null);
  const focusOnMount = useCallback((panel: HTMLDivElement | null) => {
    if (panel) (portField.current && !portField.current.disabled ? portField.current : panel).focus();
  }, []);
  const close = () => {
    onClose();
    anchor?.focus();
  };
  return (
    <Popper open={anchor !== null} anchorEl={anchor} placement="bottom-start" sx={{ zIndex: "modal" }}>
      <Paper
        ref={focusOnMount}
        role="dialog"
        aria-label="Server settings"
        tabIndex={-1}
        elevation={8}
        sx={{ p: 2, display: "grid", gap: 1.5, width: 300, maxWidth: "calc(100vw - 16px)", outline: "none" }}
        onKeyDown={(event) => {
          if (event.key === "Escape") close();
        }}
      >
        <TextField
          inputRef={portField}
          label="Port"
          size="small"
          value={snapshot.port}
          disabled={locked}
          onChange={(event) => controller.setPort(event.target.value)}
          slotProps={{ htmlInput: { inputMode: "numeric" } }}
          helperText={locked ? "Stop the server to change its port." : "1024 to 65535; the standard port is 4840."}
        />
        <FormControlLabel
          control={
            <Checkbox
              size="small"
              checked={snapshot.allowRemote}
              disabled={locked}
              onChange={(event) => controller.setAllowRemote(event.target.checked)}
            />
          }
          label="Allow remote access"
        />
        <Typography variant="body2">
          Speed at start: {speedLabel(snapshot.speedPosition)} (set in Process Control)
        </Typography>
        {endpoints.map((url) => (
          <Typography key={url} variant="body2" sx={{ userSelect: "text", wordBreak: "break-all" }}>
            {url}
          </Typography>
        ))}
        {mainUsesIt && (
          <Typography variant="body2" color="text.secondary">
            The main window is connected to this server.
          </Typography>
        )}
        <Box sx={{ display: "flex", justifyContent: "flex-end" }}>
          <Button variant="outlined" size="small" onClick={close}>
            Close
          </Button>
        </Box>
      </Paper>
    </Popper>
  );
});

interface ToolbarProps {
  controller: SimulationController;
  status: string | undefined;
  busy: boolean;
  known: boolean;
  speedPosition: number;
  connected: boolean;
  manual: boolean;
  fillValve: boolean;
  drainValve: boolean;
  heater: boolean;
  settingsOpen: boolean;
  settingsButton: RefObject<HTMLButtonElement | null>;
  onToggleSettings: () => void;
}

// The parts of the window are memoised on what they show: a reading repaints the process and
// its figures, not the toolbar or the log.
const OperatingControls = memo(function OperatingControls(props: ToolbarProps) {
  const { controller, status, connected, manual } = props;
  const runs = status === "starting" || status === "running";
  const toggleLabel = runs || status === "stopping" ? "Stop server" : "Start server";
  const toggleDisabled = props.busy || status === "stopping" || !props.known;
  return (
    <Box
      role="toolbar"
      aria-label="Simulation operating controls"
      sx={{ display: "flex", flexWrap: "wrap", alignItems: "stretch", gap: 1, p: 1, minWidth: 0 }}
    >
      <Frame title="OPC UA Server" density="compact" sx={{ display: "flex", alignItems: "center", gap: 1, flex: "none" }}>
        <Button
          variant={runs ? "outlined" : "contained"}
          size="small"
          disabled={toggleDisabled}
          startIcon={runs ? <StopIcon fontSize="small" /> : <PlayArrowIcon fontSize="small" />}
          onClick={() => void (runs ? controller.stopServer() : controller.startServer())}
          sx={{ whiteSpace: "nowrap", minWidth: 112 }}
        >
          {toggleLabel}
        </Button>
        <Tooltip title="Server settings: port, remote access, speed">
          <IconButton
            ref={props.settingsButton}
            size="small"
            aria-label="Server settings"
            aria-haspopup="dialog"
            aria-expanded={props.settingsOpen}
            onClick={props.onToggleSettings}
          >
            <TuneIcon fontSize="small" />
          </IconButton>
        </Tooltip>
      </Frame>
      <Frame
        title="Process Control"
        density="compact"
        sx={{ display: "flex", flexWrap: "wrap", alignItems: "center", columnGap: 2, rowGap: 1, flex: "0 1 auto", minWidth: 0 }}
      >
        <ControlGroup label="Speed">
          <Slider
            size="small"
            min={0}
            max={simulationSpeeds.length - 1}
            step={1}
            value={props.speedPosition}
            marks={speedMarks}
            onChange={(_event, value) => controller.setSpeedPosition(value as number)}
            getAriaValueText={speedLabel}
            valueLabelDisplay="off"
            slotProps={{ input: { "aria-label": "Simulation speed" } }}
            sx={{ width: 88, mx: 1 }}
          />
          <Typography variant="body2" sx={{ minWidth: 36, fontVariantNumeric: "tabular-nums" }}>
            {speedLabel(props.speedPosition)}
          </Typography>
        </ControlGroup>
        <ToggleButtonGroup
          exclusive
          size="small"
          aria-label="Control mode"
          value={manual ? "manual" : "automatic"}
          disabled={!connected}
          onChange={(_event, value: string | null) => {
            if (value !== null) controller.setManualControl(value === "manual");
          }}
          sx={{ alignSelf: "center", "& .MuiToggleButton-root": { textTransform: "none", py: 0.25, whiteSpace: "nowrap" } }}
        >
          <ToggleButton value="automatic">Automatic</ToggleButton>
          <ToggleButton value="manual">Manual Control</ToggleButton>
        </ToggleButtonGroup>
        <ControlGroup label="Actuators">
          {actuators.map(({ key, label }) => (
            <FormControlLabel
              key={key}
              sx={{ mr: 0, ml: 0, whiteSpace: "nowrap" }}
              control={
                <Switch
                  size="small"
                  checked={props[key]}
                  disabled={!connected || !manual}
                  onChange={(event) => controller.setActuator(key, event.target.checked)}
                  slotProps={{ input: { role: "switch", "aria-label": label } }}
                />
              }
              label={label}
            />
          ))}
        </ControlGroup>
      </Frame>
    </Box>
  );
});

const speedMarks = simulationSpeeds.map((_speed, index) => ({ value: index }));

const ProcessReadings = memo(function ProcessReadings({ readings }: { readings: Readings | null }) {
  return (
    <Box component="section" aria-label="Simulation readings" sx={{ overflowY: "auto", minHeight: 0, px: 1, pb: 1 }}>
      <Frame title="Process Simulation" sx={{ display: "grid", gap: 1.5 }}>
        <Box
          component="section"
          aria-label="Distillery process dashboard"
          sx={{ "& .xq-simulation-diagram": { display: "block", width: "100%", height: 180 } }}
        >
          <ProcessDiagram readings={readings} />
        </Box>
        <Box component="section" aria-label="Distillery controls" sx={{ minWidth: 0 }}>
          <DistilleryControls readings={readings} />
        </Box>
      </Frame>
    </Box>
  );
});

// The log's region takes its size from the window's grid and is laid out and painted apart from
// the rest of the window (strict containment). Without it a reading and the rows the followed log
// scrolls to, which come in the same update, were laid out and repainted with the whole window,
// and what WebKit kept of those repaints made the page grow by megabytes a minute.
const logRegionSx = { minHeight: 0, minWidth: 0, display: "grid", contain: "strict" } as const;

const ServerLog = memo(function ServerLog({ history }: { history: LogHistory }) {
  return (
    <Box sx={logRegionSx}>
      <LogPane history={history} label="Simulation server log" gridLabel="Simulation server log entries" />
    </Box>
  );
});

function SimulationView({ controller }: { controller: SimulationController }) {
  const snapshot = useSyncExternalStore(controller.subscribe, controller.current);
  const [logHeight, setLogHeight] = useState(defaultLogHeight);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const settingsButton = useRef<HTMLButtonElement>(null);
  const connected = snapshot.connection === "connected";
  const readings = snapshot.readings;
  const manual = (snapshot.pending.manualControl as boolean | undefined) ?? readings?.manualControl ?? false;
  const actuator = (key: Actuator) => (snapshot.pending[key] as boolean | undefined) ?? readings?.[key] ?? false;

  const history: LogHistory = useMemo(
    () => ({
      logs: snapshot.logs,
      maximumRows: 10000,
      updateMaximumRows: () => undefined,
      clear: controller.clearLog,
    }),
    [snapshot.logs, controller],
  );
  const settings = useMemo(
    () => ({ server: snapshot.server, port: snapshot.port, allowRemote: snapshot.allowRemote, speedPosition: snapshot.speedPosition }),
    [snapshot.server, snapshot.port, snapshot.allowRemote, snapshot.speedPosition],
  );
  const [toggleSettings, closeSettings] = useMemo(
    () => [() => setSettingsOpen((open) => !open), () => setSettingsOpen(false)] as const,
    [],
  );

  return (
    <Box
      component="main"
      aria-label="Simulation Server"
      data-xq-workbench=""
      sx={{
        display: "grid",
        gridTemplateRows: `auto auto minmax(72px, 1fr) ${splitterHeight}px minmax(${minimumLogHeight}px, min(${logHeight}px, calc(100vh - ${roomAboveLog}px)))`,
        height: "100vh",
        minWidth: 0,
        boxSizing: "border-box",
        overflow: "hidden",
      }}
    >
      <OperatingControls
        controller={controller}
        status={snapshot.server?.status}
        busy={snapshot.busy}
        known={snapshot.server !== null}
        speedPosition={snapshot.speedPosition}
        connected={connected}
        manual={manual}
        fillValve={actuator("fillValve")}
        drainValve={actuator("drainValve")}
        heater={actuator("heater")}
        settingsOpen={settingsOpen}
        settingsButton={settingsButton}
        onToggleSettings={toggleSettings}
      />
      <ServerSettings
        anchor={settingsOpen ? settingsButton.current : null}
        snapshot={settings}
        controller={controller}
        onClose={closeSettings}
      />
      <Box>
        {snapshot.error && (
          <Alert severity="error" sx={{ mx: 1, mb: 1 }} onClose={controller.dismissError}>
            {snapshot.error}
          </Alert>
        )}
      </Box>
      <ProcessReadings readings={connected ? readings : null} />
      <Splitter
        orientation="horizontal"
        label="Resize simulation server log"
        valueNow={logHeight}
        valueMin={minimumLogHeight}
        valueMax={largestLogHeight()}
        onMove={(delta) =>
          setLogHeight((height) => Math.max(minimumLogHeight, Math.min(largestLogHeight(), height) - delta))
        }
        onReset={() => setLogHeight(defaultLogHeight)}
      />
      <ServerLog history={history} />
    </Box>
  );
}

/** The window's view of a running controller; the window's bootstrap makes the controller. */
export function SimulationWindow({ controller }: { controller: SimulationController | null }) {
  return controller ? <SimulationView controller={controller} /> : null;
}
