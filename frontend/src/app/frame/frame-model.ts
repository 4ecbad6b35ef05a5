// The rules of the main frame that need no React: which panes exist and how tool tabs open and
// close, what the connection button shows in each state, the location field's security
// summary, the title bar's platform variants and window messages, and the work area's layout.
import type { ConnectionActivity, ConnectionState } from "../../connection";
import type { ConnectionProfile } from "../../settings";
import type { ConnectionSecurity } from "../../shared/connection-security";

// ---------------------------------------------------------------------------------------------
// Panes

export type PaneValue =
  | "settings"
  | "node"
  | "data-change"
  | "events"
  | "graph"
  | "history"
  | "mcp"
  | "fx"
  | "value-editor"
  | "discovery"
  | "namespaces"
  | "secure-channel"
  | "session"
  | "performance";

export type PaneAvailability = "always" | "connected" | "planned";

export interface PaneDefinition {
  value: PaneValue;
  label: string;
  availability: PaneAvailability;
  tool: boolean;
}

// "fx" exists as a value the workbench may hold but is deliberately absent from the list: it
// gets neither a tab nor a menu entry.
export const panes: readonly PaneDefinition[] = [
  { value: "settings", label: "Settings", availability: "always", tool: true },
  { value: "node", label: "Explore", availability: "always", tool: false },
  { value: "data-change", label: "DataChange", availability: "connected", tool: false },
  { value: "events", label: "Events", availability: "connected", tool: false },
  { value: "graph", label: "Graph", availability: "connected", tool: false },
  { value: "history", label: "History", availability: "connected", tool: false },
  { value: "mcp", label: "AI/MCP", availability: "always", tool: false },
  { value: "value-editor", label: "Value Editor", availability: "always", tool: true },
  { value: "discovery", label: "Discovery", availability: "always", tool: true },
  { value: "namespaces", label: "Namespaces", availability: "connected", tool: true },
  { value: "secure-channel", label: "SecureChannel Info", availability: "connected", tool: true },
  { value: "session", label: "Session Info", availability: "connected", tool: true },
  { value: "performance", label: "Performance", availability: "connected", tool: false },
];

export const explorePane: PaneValue = "node";

export function paneDefinition(value: PaneValue): PaneDefinition | undefined {
  return panes.find((pane) => pane.value === value);
}

export function paneLabel(value: PaneValue): string {
  return paneDefinition(value)?.label ?? value;
}

export function isToolPane(value: PaneValue): boolean {
  return paneDefinition(value)?.tool ?? false;
}

// "connected" panes stay selectable while disconnected; the work area covers them instead.
export function isPaneDisabled(pane: PaneDefinition): boolean {
  return pane.availability === "planned";
}

export interface PaneTab extends PaneDefinition {
  closable: boolean;
}

/** The tabs of the pane bar: the fixed panes in list order, then the open tools as opened. */
export function paneTabs(openTools: readonly PaneValue[]): PaneTab[] {
  const fixed = panes.filter((pane) => !pane.tool).map((pane) => ({ ...pane, closable: false }));
  const tools = openTools
    .map(paneDefinition)
    .filter((pane): pane is PaneDefinition => pane !== undefined && pane.tool)
    .map((pane) => ({ ...pane, closable: true }));
  return [...fixed, ...tools];
}

export interface PaneSelection {
  active: PaneValue;
  openTools: readonly PaneValue[];
}

export function openToolPane(selection: PaneSelection, tool: PaneValue): PaneSelection {
  const openTools = selection.openTools.includes(tool) ? selection.openTools : [...selection.openTools, tool];
  return { active: tool, openTools };
}

/** Closing the active tool hands the selection to the tool before it, else the first, else Explore. */
export function closeToolPane(selection: PaneSelection, tool: PaneValue): PaneSelection {
  const index = selection.openTools.indexOf(tool);
  if (index < 0) return selection;
  const openTools = selection.openTools.filter((value) => value !== tool);
  if (selection.active !== tool) return { active: selection.active, openTools };
  const successor = openTools[Math.max(0, index - 1)] ?? explorePane;
  return { active: successor, openTools };
}

export const toolTabId = (value: PaneValue) => `xq-tool-tab-${value}`;
export const toolPaneId = (value: PaneValue) => `xq-tool-pane-${value}`;

// Tools kept in the Tools menu's first group; Settings lives in the application menu and the
// Value Editor has its own entry below the divider.
export const toolsMenuTools: readonly PaneValue[] = ["discovery", "namespaces", "secure-channel", "session"];

// ---------------------------------------------------------------------------------------------
// Work area

const treePanes: ReadonlySet<PaneValue> = new Set([
  "node",
  "graph",
  "data-change",
  "events",
  "history",
  "mcp",
  "performance",
]);
const panesUsableWhileDisconnected: ReadonlySet<PaneValue> = new Set(["discovery", "settings", "value-editor"]);

export function showsTree(active: PaneValue): boolean {
  return treePanes.has(active);
}

export function disconnectedOverlayApplies(connected: boolean, active: PaneValue): boolean {
  return !connected && !panesUsableWhileDisconnected.has(active);
}

export const treeWidthLimits = { min: 160, max: 520, initial: 280 } as const;

export function clampTreeWidth(width: number): number {
  return Math.min(treeWidthLimits.max, Math.max(treeWidthLimits.min, width));
}

export function resizeTreeWidth(width: number, delta: number): number {
  return clampTreeWidth(width + delta);
}

export function contentColumns(treeVisible: boolean, treeWidth: number): string {
  return treeVisible ? `${treeWidth}px 8px minmax(0, 1fr)` : "minmax(0, 1fr)";
}

// ---------------------------------------------------------------------------------------------
// Connection button


export type ConnectionButtonIcon = "forward" | "spinner" | "broken-link" | "refresh";
export type ConnectionButtonColor = "secondary" | "warning" | "error";

export interface ConnectionButtonState {
  label: string;
  icon: ConnectionButtonIcon;
  color: ConnectionButtonColor;
  title: string;
  pending: boolean;
  disabled: boolean;
}

const connectionButtonStates: Record<ConnectionState | ConnectionActivity, ConnectionButtonState> = {
  disconnected: {
    label: "Connect",
    icon: "forward",
    color: "secondary",
    title: "Disconnected — click to connect.",
    pending: false,
    disabled: false,
  },
  connecting: {
    label: "Cancel",
    icon: "spinner",
    color: "secondary",
    title: "Connecting — click to cancel.",
    pending: true,
    disabled: false,
  },
  reconnecting: {
    label: "Automatic Retry",
    icon: "spinner",
    color: "warning",
    title: "Retrying connection — click to cancel.",
    pending: true,
    disabled: false,
  },
  connected: {
    label: "Disconnect",
    icon: "broken-link",
    color: "error",
    title: "Connected — click to disconnect.",
    pending: false,
    disabled: false,
  },
  error: {
    label: "Retry",
    icon: "refresh",
    color: "error",
    title: "Connection failed — see log. Click to retry.",
    pending: false,
    disabled: false,
  },
  cancelling: {
    label: "Cancel…",
    icon: "spinner",
    color: "secondary",
    title: "Cancelling connection…",
    pending: true,
    disabled: true,
  },
  disconnecting: {
    label: "Disconnect…",
    icon: "spinner",
    color: "secondary",
    title: "Disconnecting…",
    pending: true,
    disabled: true,
  },
};

/**
 * The note under the title bar: a connected server that has not answered for a keep-alive, or
 * a lost connection the reconnect policy retries. Null when there is nothing to say.
 */
export function connectionNote(state: ConnectionState, silentForMs: number, connectionLost: boolean): string | null {
  if (state === "connected" && silentForMs > 0) {
    return "The server has not answered for " + String(Math.max(1, Math.floor(silentForMs / 1000))) + " s";
  }
  if (state === "reconnecting" && connectionLost) return "The connection to the server was lost. Retrying…";
  return null;
}

export function connectionButtonState(
  state: ConnectionState,
  activity: ConnectionActivity | undefined,
): ConnectionButtonState {
  return connectionButtonStates[activity ?? state];
}

/** The location field and the recent connections are locked while a connection is under way. */
export function isConnectionPending(
  busy: boolean,
  state: ConnectionState,
  activity: ConnectionActivity | undefined,
): boolean {
  return busy || state === "connecting" || state === "reconnecting" || activity === "connecting";
}

// ---------------------------------------------------------------------------------------------
// Location field

/** What the security summary reads of a connection's security. */
export type SecuritySummarySource = Pick<ConnectionSecurity, "securityPolicyUri" | "userIdentityType"> &
  Partial<Pick<ConnectionSecurity, "username">>;

/** What the location field's history shows of a saved connection. */
export type ConnectionProfileEntry = Pick<ConnectionProfile, "id" | "endpointUrl"> & Partial<Pick<ConnectionProfile, "name">>;

export interface SecuritySummary {
  policy: string;
  identity: string;
  text: string;
}

function identityText(security: SecuritySummarySource): string {
  switch (security.userIdentityType) {
    case "username":
      return security.username ? security.username : "Username";
    case "certificate":
      return "Cert";
    case "anonymous":
      return "Anonymous";
    default:
      return "Token";
  }
}

export function securitySummary(security: SecuritySummarySource): SecuritySummary {
  const segments = (security.securityPolicyUri ?? "").split("#");
  const last = segments[segments.length - 1] ?? "";
  const policy = `#${last === "" ? "None" : last}`;
  const identity = identityText(security);
  return { policy, identity, text: `${policy} / ${identity}` };
}

export function profileText(profile: ConnectionProfileEntry): string {
  return profile.name ? `${profile.name} — ${profile.endpointUrl}` : profile.endpointUrl;
}

// ---------------------------------------------------------------------------------------------
// Title bar

export type TitleBarPlatform = "macos" | "windows" | "other";

export function titleBarPlatform(xqPlatform: unknown): TitleBarPlatform {
  if (xqPlatform === "macos") return "macos";
  if (xqPlatform === "windows") return "windows";
  return "other";
}

export interface TitleBarVariant {
  windowButtons: boolean;
  handlesNewWindowShortcut: boolean;
  pinToTaskbar: boolean;
}

export function titleBarVariant(platform: TitleBarPlatform): TitleBarVariant {
  return {
    windowButtons: platform !== "macos",
    handlesNewWindowShortcut: platform !== "macos",
    pinToTaskbar: platform === "windows",
  };
}

export interface ShortcutKey {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function isNewWindowShortcut(event: ShortcutKey): boolean {
  return event.ctrlKey && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "n";
}

export interface TitleBarPress {
  button: number;
  detail: number;
  screenX: number;
  screenY: number;
  onInteractive: boolean;
}

/** The window message of a press on the title bar, or null when the press is not the bar's. */
export function titleBarPressMessage(press: TitleBarPress): string | null {
  if (press.button !== 0 || press.onInteractive) return null;
  if (press.detail === 2) return "toggle-maximize";
  return `drag-start:${Math.round(press.screenX)}:${Math.round(press.screenY)}`;
}

export const windowInteractiveAttribute = "data-window-interactive";

// ---------------------------------------------------------------------------------------------
// Menus

export type AppearanceValue = "system" | "light" | "dark";

export const appearanceEntries: readonly { value: AppearanceValue; label: string }[] = [
  { value: "system", label: "System Default" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

export type ApplicationMenuAction =
  | { kind: "download"; url: string }
  | { kind: "window"; message: string }
  | { kind: "settings" }
  | { kind: "appearance"; value: AppearanceValue };

export type ApplicationMenuEntry =
  | { kind: "divider" }
  | { kind: "item"; label: string; action: ApplicationMenuAction; checked?: boolean; highlighted?: boolean };

export function applicationMenuEntries(
  platform: TitleBarPlatform,
  release: { version: string; downloadUrl: string } | null,
  appearance: string,
): ApplicationMenuEntry[] {
  const entries: ApplicationMenuEntry[] = [];
  if (release) {
    entries.push({
      kind: "item",
      label: `Download xq\\Torvan ${release.version}`,
      action: { kind: "download", url: release.downloadUrl },
      highlighted: true,
    });
  }
  entries.push({ kind: "item", label: "New Window", action: { kind: "window", message: "new-window" } });
  if (titleBarVariant(platform).pinToTaskbar) {
    entries.push({ kind: "item", label: "Pin to Taskbar", action: { kind: "window", message: "pin-to-taskbar" } });
  }
  entries.push({ kind: "divider" });
  entries.push({ kind: "item", label: "Settings", action: { kind: "settings" } });
  entries.push({ kind: "divider" });
  for (const entry of appearanceEntries) {
    entries.push({
      kind: "item",
      label: entry.label,
      action: { kind: "appearance", value: entry.value },
      checked: appearance === entry.value,
    });
  }
  entries.push({ kind: "divider" });
  entries.push({ kind: "item", label: "About xq\\Torvan", action: { kind: "window", message: "about" } });
  return entries;
}
