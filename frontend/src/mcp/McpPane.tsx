// The AI/MCP pane: the MCP host's settings, start and stop, the addresses and token to hand to
// an agent, and the log of every tool call. The host owns the truth; the pane shows its last
// state and keeps the form in step with the stored settings while the server is stopped.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import IconButton from "@mui/material/IconButton";
import MenuItem from "@mui/material/MenuItem";
import Switch from "@mui/material/Switch";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import CloseIcon from "@mui/icons-material/Close";
import { useEffect, useRef, useState, type DragEvent } from "react";
import type { BridgeNotification, CommandResult, McpStateNotification } from "../bridge/messages";
import { decodeNodeDrag, nodeDragType } from "../address-space";
import { Frame, InfoButton, NodeIdCell, Splitter } from "../shared/components";
import {
  addWhitelistNode,
  alertText,
  clipboardFailureMessage,
  connectionNotice,
  defaultMcpState,
  defaultSettingsRatio,
  formFromSettings,
  hostStateChanged,
  maximumSettingsRatio,
  mcpSettingsFrom,
  messageError,
  minimumSettingsRatio,
  modeChoices,
  movedRatio,
  noNetworkAddressMessage,
  noPaneError,
  ratioFrom,
  recursiveAccessHelp,
  removeWhitelistNode,
  requireTokenLocked,
  ruleEditors,
  savedSettings,
  setRuleMode,
  setWhitelistRecursive,
  settingsText,
  showsTokenField,
  startParameters,
  statusError,
  tokenWarning,
  urlFields,
  type McpAccessMode,
  type McpAccessPolicy,
  type McpForm,
  type McpSettings,
  type PaneError,
  type RuleKey,
} from "./mcp-form";
import { McpLogSection } from "./McpLogSection";

export interface McpPaneBridge {
  sendCommand(command: string, params?: Record<string, unknown>, timeoutMilliseconds?: number): Promise<CommandResult>;
  subscribeNotifications(listener: (notification: BridgeNotification) => void): () => void;
  subscribeNotificationBatches(listener: (batch: readonly BridgeNotification[]) => void): () => void;
}

export interface McpSettingsPatch {
  mcp?: McpSettings;
  layout?: { mcpSettingsRatio: number };
}

/** The page's application settings as the pane needs them: the current copy and the saving. */
export interface McpSettingsAccess {
  current(): { mcp?: unknown; layout?: { mcpSettingsRatio?: unknown } };
  save(patch: McpSettingsPatch): Promise<void>;
}

export interface McpPaneProps {
  bridge: McpPaneBridge;
  settings: McpSettingsAccess;
  connected: boolean;
  reconnecting?: boolean;
}

function startupSettings(settings: McpSettingsAccess) {
  const current = settings.current();
  const mcp = mcpSettingsFrom(current.mcp);
  return { mcp, text: settingsText(mcp), ratio: ratioFrom(current.layout?.mcpSettingsRatio) };
}

export function McpPane({ bridge, settings, connected, reconnecting = false }: McpPaneProps) {
  const [initial] = useState(() => startupSettings(settings));
  const [ratio, setRatio] = useState(initial.ratio);
  const [serverState, setServerState] = useState<McpStateNotification>(defaultMcpState);
  const [form, setForm] = useState<McpForm>(() => formFromSettings(initial.mcp));
  const [busy, setBusy] = useState(false);
  const [paneError, setPaneError] = useState<PaneError>(noPaneError);
  const [showToken, setShowToken] = useState(false);
  const [run, setRun] = useState(0);

  const running = useRef(false);
  const shownState = useRef(serverState);
  const stored = useRef({ settings: initial.mcp, text: initial.text });
  // The MCP settings texts this pane saved since the stored settings last caught up with it.
  const ownSaves = useRef<string[]>([]);
  const savedRatio = useRef(initial.ratio);
  const paneRef = useRef<HTMLDivElement>(null);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const fail = (error: unknown) => setPaneError(messageError(error));

  useEffect(() => {
    const stop = bridge.subscribeNotifications((notification) => {
      switch (notification.type) {
        case "mcpState":
          // Every tool call moves the counters; the log section shows those, so only a
          // change of the server itself reaches the form.
          if (!hostStateChanged(shownState.current, notification)) break;
          shownState.current = notification;
          running.current = notification.running;
          setServerState(notification);
          setForm(formFromSettings(notification.running ? notification : stored.current.settings));
          break;
        case "applicationSettings": {
          const value = notification.settings as { mcp?: unknown; layout?: { mcpSettingsRatio?: unknown } } | undefined;
          if (typeof value !== "object" || value === null) break;
          const mcp = mcpSettingsFrom(value.mcp);
          const text = settingsText(mcp);
          const next = ratioFrom(value.layout?.mcpSettingsRatio);
          savedRatio.current = next;
          setRatio(next);
          // A state this pane saved itself: the form may hold newer edits by now, which must
          // not give way to their own older save. Once the newest save is back, the stored
          // settings have caught up with the form.
          const own = ownSaves.current.indexOf(text);
          if (own >= 0) {
            if (own === ownSaves.current.length - 1) ownSaves.current = [];
            break;
          }
          ownSaves.current = [];
          stored.current = { settings: mcp, text };
          if (!running.current) setForm(formFromSettings(mcp));
          break;
        }
        default:
          break;
      }
    });
    bridge.sendCommand("getMcpState", {}).catch(fail);
    return stop;
  }, [bridge]);

  // Automatic saving: what a stopped form holds becomes the stored settings.
  useEffect(() => {
    if (serverState.running) return;
    const next = savedSettings(form);
    if (!next) return;
    const text = settingsText(next);
    if (text === stored.current.text) return;
    stored.current = { settings: next, text };
    // A save that failed never comes back; the oldest are forgotten.
    ownSaves.current = [...ownSaves.current.slice(-15), text];
    settingsRef.current
      .save({ mcp: { port: next.port, allowRemote: next.allowRemote, requireToken: next.requireToken, access: next.access } })
      .catch(fail);
  }, [form, serverState.running]);

  useEffect(() => {
    if (ratio === savedRatio.current) return;
    const timer = setTimeout(() => {
      savedRatio.current = ratio;
      settingsRef.current.save({ layout: { mcpSettingsRatio: Math.round(ratio) } }).catch(fail);
    }, 200);
    return () => clearTimeout(timer);
  }, [ratio]);

  const editable = !serverState.running && !busy;
  const updateForm = (change: Partial<McpForm>) => setForm((current) => ({ ...current, ...change }));
  const updateAccess = (change: (access: McpAccessPolicy) => McpAccessPolicy) =>
    setForm((current) => ({ ...current, access: change(current.access) }));

  const start = async () => {
    const check = startParameters(form);
    if (!check.ok) {
      setPaneError({ text: check.message, fromStatus: false });
      return;
    }
    setBusy(true);
    setPaneError(noPaneError);
    try {
      const { port, access, allowRemote, requireToken } = check.params;
      await settings.save({ mcp: { port, access, allowRemote, requireToken } as McpSettings });
      const answer = await bridge.sendCommand("startMcpServer", { port, access, allowRemote, requireToken });
      if (answer.statusCode === 0) setRun((count) => count + 1);
      else setPaneError(statusError(answer.statusCode, answer.statusCodeName));
    } catch (error) {
      fail(error);
    } finally {
      setBusy(false);
    }
  };

  const stop = async () => {
    setBusy(true);
    setPaneError(noPaneError);
    try {
      const answer = await bridge.sendCommand("stopMcpServer", {});
      if (answer.statusCode !== 0) setPaneError(statusError(answer.statusCode, answer.statusCodeName));
    } catch (error) {
      fail(error);
    } finally {
      setBusy(false);
    }
  };

  const copy = (text: string) => {
    try {
      navigator.clipboard.writeText(text).catch(() => setPaneError({ text: clipboardFailureMessage, fromStatus: false }));
    } catch {
      setPaneError({ text: clipboardFailureMessage, fromStatus: false });
    }
  };

  const onMove = (pixels: number) => {
    const height = paneRef.current?.getBoundingClientRect().height ?? 0;
    setRatio((current) => movedRatio(current, pixels, height));
  };

  const error = alertText(paneError, serverState.error);
  const notice = connectionNotice(connected, reconnecting, serverState.running);
  const warning = tokenWarning(form);
  const urls = urlFields(serverState);
  const locked = requireTokenLocked(form.allowRemote);

  return (
    <Box
      ref={paneRef}
      className="xq-mcp-pane"
      style={{ gridTemplateRows: `minmax(0, ${ratio}fr) 8px minmax(0, ${100 - ratio}fr)` }}
    >
      <div className="xq-mcp-settings xq-scroll">
        <div className="xq-mcp-settings-content">
          {error !== "" && (
            <Alert severity="error" onClose={() => setPaneError(noPaneError)}>
              {error}
            </Alert>
          )}
          <Frame title="Server status" className="xq-mcp-frame">
            <div className="xq-mcp-status-row">
              <TextField
                size="small"
                type="number"
                label="MCP port"
                value={form.portText}
                disabled={!editable}
                onChange={(event) => updateForm({ portText: event.target.value })}
                slotProps={{ htmlInput: { min: 1024, max: 65535, step: 1 } }}
                className="xq-mcp-port"
              />
              <FormControlLabel
                label="Allow remote HTTP connections"
                control={
                  <Switch
                    checked={form.allowRemote}
                    disabled={!editable}
                    onChange={(event) =>
                      updateForm(
                        event.target.checked ? { allowRemote: true, requireToken: true } : { allowRemote: false },
                      )
                    }
                  />
                }
              />
              <FormControlLabel
                label="Require bearer token"
                control={
                  <Switch
                    checked={form.requireToken || locked}
                    disabled={!editable || locked}
                    onChange={(event) => updateForm({ requireToken: event.target.checked })}
                  />
                }
              />
              {serverState.running ? (
                <Button variant="contained" color="error" disabled={busy} onClick={() => void stop()}>
                  Stop MCP
                </Button>
              ) : (
                <Button variant="contained" color="success" disabled={busy || !connected} onClick={() => void start()}>
                  Start MCP
                </Button>
              )}
            </div>
            {notice && <Alert severity="info">{notice}</Alert>}
            {warning && <Alert severity="warning">{warning}</Alert>}
            {serverState.running && (
              <div className="xq-mcp-urls">
                {serverState.allowRemote && urls.network.length === 0 && (
                  <Alert severity="info">{noNetworkAddressMessage}</Alert>
                )}
                {[...urls.network, urls.local].map((field) => (
                  <div className="xq-mcp-url-row" key={field.label}>
                    <TextField size="small" label={field.label} value={field.value} slotProps={{ htmlInput: { readOnly: true } }} />
                    <Button variant="outlined" size="small" onClick={() => copy(field.value)}>
                      Copy
                    </Button>
                  </div>
                ))}
                {showsTokenField(serverState) && (
                  <div className="xq-mcp-url-row">
                    <TextField
                      size="small"
                      label="Bearer token"
                      type={showToken ? "text" : "password"}
                      value={serverState.token}
                      slotProps={{ htmlInput: { readOnly: true } }}
                    />
                    <Button variant="outlined" size="small" onClick={() => setShowToken((shown) => !shown)}>
                      {showToken ? "Hide" : "Show"}
                    </Button>
                    <Button variant="outlined" size="small" onClick={() => copy(serverState.token)}>
                      Copy
                    </Button>
                  </div>
                )}
              </div>
            )}
          </Frame>
          <Frame
            title="Access rights"
            titleHelp={<InfoButton label="Recursive access">{recursiveAccessHelp}</InfoButton>}
            className="xq-mcp-frame"
          >
            <div className="xq-mcp-rules">
              {ruleEditors.map((editor) => (
                <RuleEditor
                  key={editor.key}
                  ruleKey={editor.key}
                  label={editor.label}
                  access={form.access}
                  enabled={editable}
                  onChange={updateAccess}
                />
              ))}
            </div>
          </Frame>
        </div>
      </div>
      <Splitter
        orientation="horizontal"
        label="Resize MCP log"
        valueNow={Math.round(ratio)}
        valueMin={minimumSettingsRatio}
        valueMax={maximumSettingsRatio}
        onMove={onMove}
        onReset={() => setRatio(defaultSettingsRatio)}
      />
      <McpLogSection bridge={bridge} run={run} />
    </Box>
  );
}

interface RuleEditorProps {
  ruleKey: RuleKey;
  label: string;
  access: McpAccessPolicy;
  enabled: boolean;
  onChange: (change: (access: McpAccessPolicy) => McpAccessPolicy) => void;
}

function RuleEditor({ ruleKey, label, access, enabled, onChange }: RuleEditorProps) {
  const rule = access[ruleKey];
  const [dragging, setDragging] = useState(false);
  const updateRule = (change: (rule: McpAccessPolicy[RuleKey]) => McpAccessPolicy[RuleKey]) =>
    onChange((current) => ({ ...current, [ruleKey]: change(current[ruleKey]) }));

  const accepts = (event: DragEvent) => enabled && Array.from(event.dataTransfer.types).includes(nodeDragType);
  const onDragOver = (event: DragEvent) => {
    if (!accepts(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    setDragging(true);
  };
  const onDrop = (event: DragEvent) => {
    setDragging(false);
    if (!accepts(event)) return;
    event.preventDefault();
    const node = decodeNodeDrag(event.dataTransfer.getData(nodeDragType));
    if (node) updateRule((current) => addWhitelistNode(current, node.nodeId));
  };

  return (
    <div className="xq-mcp-rule">
      <TextField
        select
        size="small"
        label={label}
        value={rule.mode}
        disabled={!enabled}
        onChange={(event) => onChange((current) => setRuleMode(current, ruleKey, event.target.value as McpAccessMode))}
      >
        {modeChoices.map((choice) => (
          <MenuItem key={choice.mode} value={choice.mode}>
            {choice.label}
          </MenuItem>
        ))}
      </TextField>
      {rule.mode === "whitelist" && (
        <div
          role="group"
          aria-label={`${label} whitelist`}
          aria-disabled={!enabled}
          className="xq-mcp-drop"
          data-dragging={String(dragging)}
          onDragEnter={onDragOver}
          onDragOver={onDragOver}
          onDragLeave={() => setDragging(false)}
          onDrop={onDrop}
        >
          {rule.nodes.length === 0 ? (
            <Typography variant="body2" className="xq-mcp-drop-hint">
              Drag node here
            </Typography>
          ) : (
            rule.nodes.map((node) => (
              <div className="xq-mcp-drop-row" key={node.nodeId}>
                <span className="xq-mcp-drop-node">
                  <NodeIdCell value={node.nodeId} />
                </span>
                <FormControlLabel
                  label="Recursive"
                  control={
                    <Checkbox
                      size="small"
                      checked={node.recursive}
                      disabled={!enabled}
                      onChange={(event) =>
                        updateRule((current) => setWhitelistRecursive(current, node.nodeId, event.target.checked))
                      }
                    />
                  }
                />
                <IconButton
                  size="small"
                  aria-label={`Remove ${node.nodeId}`}
                  disabled={!enabled}
                  onClick={() => updateRule((current) => removeWhitelistNode(current, node.nodeId))}
                >
                  <CloseIcon fontSize="inherit" />
                </IconButton>
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
}
