// The MCP pane's form as plain data: what it starts the server with, what it saves, how the
// whitelists change, which texts it shows. No React here, so every rule is a table test.
import type { McpAccessMode, McpAccessPolicy, McpAccessRule, McpStateNotification } from "../bridge/messages";
import { normalizeNodeId } from "../shared/node-id";
import { formatStatusCodeNumber } from "../shared/status-code";

export type { McpAccessMode, McpAccessPolicy, McpAccessRule };

export interface McpSettings {
  port: number;
  allowRemote: boolean;
  requireToken: boolean;
  access: McpAccessPolicy;
}

export const minimumMcpPort = 1024;
export const maximumMcpPort = 65535;
export const maximumWhitelistNodes = 256;
export const defaultSettingsRatio = 60;
export const minimumSettingsRatio = 25;
export const maximumSettingsRatio = 80;
export const resizeHandlePixels = 8;

export const portRangeMessage = "Choose a port between 1024 and 65535";
export const emptyWhitelistMessage = "Drop at least one node into each selected whitelist";
export const clipboardFailureMessage = "Could not copy to clipboard";
export const localTokenWarning = "Any program on this computer can use the allowed MCP tools without a bearer token.";
export const remoteTokenWarning =
  "Anyone who can reach this computer can use the allowed MCP tools without a bearer token.";
export const recursiveAccessHelp =
  "Recursive access follows hierarchical OPC UA references. Restart MCP to change access rights.";
export const noNetworkAddressMessage = "No network address is available. Connect to a network and restart MCP.";

export const ruleEditors = [
  { key: "read", label: "Browse and read" },
  { key: "write", label: "Write" },
  { key: "methods", label: "Method calls" },
] as const;

export type RuleKey = (typeof ruleEditors)[number]["key"];

export const modeChoices: readonly { mode: McpAccessMode; label: string }[] = [
  { mode: "deny", label: "Not allowed" },
  { mode: "everywhere", label: "Allow everywhere" },
  { mode: "whitelist", label: "Whitelist" },
];

export function defaultAccessPolicy(): McpAccessPolicy {
  return {
    read: { mode: "everywhere", nodes: [] },
    write: { mode: "deny", nodes: [] },
    methods: { mode: "deny", nodes: [] },
  };
}

export function defaultMcpState(): McpStateNotification {
  return {
    type: "mcpState",
    running: false,
    port: 8765,
    allowRemote: false,
    requireToken: false,
    remoteUrls: [],
    access: defaultAccessPolicy(),
    token: "",
    requests: 0,
    failures: 0,
    error: "",
  };
}

/** The port the text names, or undefined unless it is a whole number the host accepts. */
export function parsePort(text: string): number | undefined {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return undefined;
  const port = Number(trimmed);
  return port >= minimumMcpPort && port <= maximumMcpPort ? port : undefined;
}

// The host demands a token whenever it listens beyond loopback, whatever the user's switch
// says; the form never claims otherwise, so the switch is on and locked while remote is on.
export function effectiveRequireToken(allowRemote: boolean, requireToken: boolean): boolean {
  return allowRemote || requireToken;
}

export function requireTokenLocked(allowRemote: boolean): boolean {
  return allowRemote;
}

export interface McpForm {
  portText: string;
  allowRemote: boolean;
  requireToken: boolean;
  access: McpAccessPolicy;
}

export function formFromSettings(settings: McpSettings): McpForm {
  return {
    portText: String(settings.port),
    allowRemote: settings.allowRemote,
    requireToken: effectiveRequireToken(settings.allowRemote, settings.requireToken),
    access: settings.access,
  };
}

/** What the automatic saving stores, in its key order; undefined while the port is invalid. */
export function savedSettings(form: McpForm): McpSettings | undefined {
  const port = parsePort(form.portText);
  if (port === undefined) return undefined;
  return {
    port,
    allowRemote: form.allowRemote,
    requireToken: effectiveRequireToken(form.allowRemote, form.requireToken),
    access: form.access,
  };
}

export type StartCheck =
  | { ok: true; params: { port: number; access: McpAccessPolicy; allowRemote: boolean; requireToken: boolean } }
  | { ok: false; message: string };

/** The "startMcpServer" parameters in their key order, or the sentence that refuses the start. */
export function startParameters(form: McpForm): StartCheck {
  const port = parsePort(form.portText);
  if (port === undefined) return { ok: false, message: portRangeMessage };
  for (const { key } of ruleEditors) {
    const rule = form.access[key];
    if (rule.mode === "whitelist" && rule.nodes.length === 0) return { ok: false, message: emptyWhitelistMessage };
  }
  return {
    ok: true,
    params: {
      port,
      access: form.access,
      allowRemote: form.allowRemote,
      requireToken: effectiveRequireToken(form.allowRemote, form.requireToken),
    },
  };
}

export function setRuleMode(access: McpAccessPolicy, key: RuleKey, mode: McpAccessMode): McpAccessPolicy {
  return { ...access, [key]: { ...access[key], mode } };
}

/** The rule after a drop of `node` (a decoded drag payload's NodeId); unchanged when refused. */
export function addWhitelistNode(rule: McpAccessRule, nodeId: string): McpAccessRule {
  const id = normalizeNodeId(nodeId);
  if (id === "") return rule;
  if (rule.nodes.length >= maximumWhitelistNodes) return rule;
  if (rule.nodes.some((node) => normalizeNodeId(node.nodeId) === id)) return rule;
  return { ...rule, nodes: [...rule.nodes, { nodeId: id, recursive: false }] };
}

export function removeWhitelistNode(rule: McpAccessRule, nodeId: string): McpAccessRule {
  const id = normalizeNodeId(nodeId);
  return { ...rule, nodes: rule.nodes.filter((node) => normalizeNodeId(node.nodeId) !== id) };
}

export function setWhitelistRecursive(rule: McpAccessRule, nodeId: string, recursive: boolean): McpAccessRule {
  const id = normalizeNodeId(nodeId);
  return {
    ...rule,
    nodes: rule.nodes.map((node) => (normalizeNodeId(node.nodeId) === id ? { ...node, recursive } : node)),
  };
}

/** The ratio after the handle moved by `pixels` in a pane `height` pixels high. */
export function movedRatio(ratio: number, pixels: number, height: number): number {
  const usable = height - resizeHandlePixels;
  if (!(usable > 0)) return ratio;
  return Math.min(maximumSettingsRatio, Math.max(minimumSettingsRatio, ratio + (pixels / usable) * 100));
}

export function tokenWarning(form: Pick<McpForm, "allowRemote" | "requireToken">): string | undefined {
  if (effectiveRequireToken(form.allowRemote, form.requireToken)) return undefined;
  return form.allowRemote ? remoteTokenWarning : localTokenWarning;
}

export function connectionNotice(connected: boolean, reconnecting: boolean, running: boolean): string | undefined {
  if (connected) return undefined;
  if (reconnecting) return running ? "Reconnecting to OPC UA. MCP remains available." : "Reconnecting to OPC UA\u2026";
  return "Connect to an OPC UA server to start MCP.";
}

export interface UrlField {
  label: string;
  value: string;
}

export function urlFields(state: McpStateNotification): { network: UrlField[]; local: UrlField } {
  const network = state.allowRemote
    ? state.remoteUrls.map((url, index) => ({
        label: index === 0 ? "Network MCP URL" : `Network MCP URL ${index + 1}`,
        value: url,
      }))
    : [];
  return {
    network,
    local: {
      label: state.allowRemote ? "Local MCP URL" : "MCP URL",
      value: `http://127.0.0.1:${state.port}/mcp`,
    },
  };
}

// The token is what agents must present; whenever the host reports one it is shown, whatever
// flag sits beside it, because hiding it leaves the user with a server nobody can use.
export function showsTokenField(state: McpStateNotification): boolean {
  return state.running && state.token !== "";
}

/** The pane's own error: a start or stop refused with a status keeps the status text apart. */
export interface PaneError {
  text: string;
  fromStatus: boolean;
}

export const noPaneError: PaneError = { text: "", fromStatus: false };

export function statusError(statusCode: number, statusCodeName?: string): PaneError {
  return { text: formatStatusCodeNumber(statusCode, statusCodeName || undefined), fromStatus: true };
}

export function messageError(error: unknown): PaneError {
  return { text: error instanceof Error ? error.message : String(error), fromStatus: false };
}

// A refused start reports only a generic status while the host knows why it failed; its
// reason, when it has one, is the more useful text, whichever arrived first.
export function alertText(paneError: PaneError, hostError: string): string {
  if (paneError.fromStatus && hostError !== "") return hostError;
  return paneError.text !== "" ? paneError.text : hostError;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function ruleFrom(value: unknown, fallback: McpAccessRule): McpAccessRule {
  if (!isRecord(value) || !modeChoices.some((choice) => choice.mode === value.mode)) return fallback;
  const nodes = Array.isArray(value.nodes) ? value.nodes : [];
  return {
    mode: value.mode as McpAccessMode,
    nodes: nodes
      .filter((node): node is Record<string, unknown> => isRecord(node) && typeof node.nodeId === "string" && node.nodeId !== "")
      .slice(0, maximumWhitelistNodes)
      .map((node) => ({ nodeId: node.nodeId as string, recursive: node.recursive === true })),
  };
}

/** The stored "mcp" settings in the pane's shape, with the host's defaults for what is missing. */
export function mcpSettingsFrom(value: unknown): McpSettings {
  const stored = isRecord(value) ? value : {};
  const defaults = defaultAccessPolicy();
  const access = isRecord(stored.access) ? stored.access : {};
  const port = Number.isInteger(stored.port) ? (stored.port as number) : 8765;
  return {
    port,
    allowRemote: stored.allowRemote === true,
    requireToken: stored.requireToken === true,
    access: {
      read: ruleFrom(access.read, defaults.read),
      write: ruleFrom(access.write, defaults.write),
      methods: ruleFrom(access.methods, defaults.methods),
    },
  };
}

/** The settings as text in one key order, so equal settings always compare equal. */
export function settingsText(settings: McpSettings): string {
  const rule = (value: McpAccessRule) => ({
    mode: value.mode,
    nodes: value.nodes.map((node) => ({ nodeId: node.nodeId, recursive: node.recursive })),
  });
  return JSON.stringify({
    port: settings.port,
    allowRemote: settings.allowRemote,
    requireToken: settings.requireToken,
    access: { read: rule(settings.access.read), write: rule(settings.access.write), methods: rule(settings.access.methods) },
  });
}

export function ratioFrom(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return defaultSettingsRatio;
  return Math.min(maximumSettingsRatio, Math.max(minimumSettingsRatio, value));
}

/** Whether the host's state changed in more than its call counters, which every tool call moves. */
export function hostStateChanged(shown: McpStateNotification, next: McpStateNotification): boolean {
  return (
    shown.running !== next.running ||
    shown.port !== next.port ||
    shown.allowRemote !== next.allowRemote ||
    shown.requireToken !== next.requireToken ||
    shown.token !== next.token ||
    shown.error !== next.error ||
    shown.remoteUrls.join("\n") !== next.remoteUrls.join("\n") ||
    settingsText(shown) !== settingsText(next)
  );
}
