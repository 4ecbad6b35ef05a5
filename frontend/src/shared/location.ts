// The location field's rules: how a location is written and read back, the back/forward
// history, how a simulation server's endpoint is recognised, and the endpoint choice the
// connection dialog uses to fill security settings from a discovered endpoint.
import { stripNamespaceZero, unqualifyBrowseName } from "./opcua-text";
import { sameNodeId } from "./node-id";
import { movePathText, type NamespaceMove } from "./namespace-move";

export const initialEndpointUrl = "opc.tcp://localhost:4840";
export const initialLocation = initialEndpointUrl + "#";
export const objectsFolderId = "i=85";
export const invalidEndpointMessage =
  "Enter a valid opc.tcp://, opc.ws://, opc.wss://, opc.http:// or opc.https:// endpoint";

export function locationText(endpointUrl: string, browsePath: string): string {
  return endpointUrl + "#" + browsePath;
}

// ---- Browse paths ---------------------------------------------------------------------------

/** The members of a tree node the location needs. */
export interface LocationTreeNode {
  nodeId: string;
  browseName?: string;
  browsePathElement?: string;
  children?: readonly LocationTreeNode[];
}

export function pathElement(node: LocationTreeNode): string {
  if (node.browsePathElement) return node.browsePathElement;
  return unqualifyBrowseName(node.browseName ?? "");
}

export function treePath(root: LocationTreeNode, nodeId: string): LocationTreeNode[] | undefined {
  if (sameNodeId(root.nodeId, nodeId)) return [root];
  for (const child of root.children ?? []) {
    const below = treePath(child, nodeId);
    if (below) return [root, ...below];
  }
  return undefined;
}

// Paths below Objects are written relative to it because that is where users browse; anything
// else keeps an anchor (the root's NodeId) so it can be resolved again.
export function browsePathOf(root: LocationTreeNode, nodeId: string): string {
  const path = treePath(root, nodeId);
  if (!path || path.length === 1) return stripNamespaceZero(nodeId);
  const objects = path.findIndex((node) => sameNodeId(node.nodeId, objectsFolderId));
  if (objects >= 0) return path.slice(objects + 1).map(pathElement).join("/");
  return [stripNamespaceZero(root.nodeId), ...path.slice(1).map(pathElement)].join("/");
}

// ---- Parsing --------------------------------------------------------------------------------

export interface ParsedLocation {
  endpointUrl: string;
  browsePath: string;
}

const endpointSchemes = new Set(["opc.tcp", "opc.ws", "opc.wss", "opc.http", "opc.https"]);
const schemePattern = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/(.*)$/s;

export function isValidEndpointUrl(endpoint: string): boolean {
  const match = schemePattern.exec(endpoint);
  if (!match || !endpointSchemes.has(match[1].toLowerCase())) return false;
  const rest = match[2];
  if (/[\s\\]/.test(endpoint)) return false;
  if (rest === "" || /^[/?#]/.test(rest)) return false;
  const authority = rest.split(/[/?#]/, 1)[0];
  if (authority.includes("@")) return false;
  const host = authority.startsWith("[")
    ? authority.slice(0, authority.indexOf("]") + 1)
    : authority.replace(/:\d*$/, "");
  return host !== "" && host !== "[]";
}

export function parseLocation(text: string): ParsedLocation {
  const trimmed = text.trim();
  const hash = trimmed.indexOf("#");
  const rawEndpoint = hash < 0 ? trimmed : trimmed.slice(0, hash);
  const browsePath = hash < 0 ? "" : trimmed.slice(hash + 1);
  const scheme = /^[^:]*/.exec(rawEndpoint)![0];
  const endpointUrl = scheme.toLowerCase() + rawEndpoint.slice(scheme.length);
  if (!isValidEndpointUrl(endpointUrl)) throw new Error(invalidEndpointMessage);
  return { endpointUrl, browsePath: browsePath === "" ? objectsFolderId : browsePath };
}

// ---- History --------------------------------------------------------------------------------

/** How reaching a location changes the location history. */
export type HistoryMode = "none" | "replace" | "push";

export interface LocationHistory {
  entries: readonly string[];
  index: number;
}

export function startHistory(location: string): LocationHistory {
  return { entries: [location], index: 0 };
}

export function recordLocation(history: LocationHistory, location: string, mode: HistoryMode): LocationHistory {
  if (mode === "none") return history;
  if (mode === "replace") {
    const index = history.index < 0 ? 0 : history.index;
    const entries = [...history.entries];
    entries[index] = location;
    return { entries, index };
  }
  if (history.entries[history.index] === location) return history;
  const entries = [...history.entries.slice(0, history.index + 1), location];
  return { entries, index: entries.length - 1 };
}

export function moveInHistory(
  history: LocationHistory,
  delta: -1 | 1,
): { history: LocationHistory; location: string } | undefined {
  const index = history.index + delta;
  if (index < 0 || index >= history.entries.length) return undefined;
  return { history: { entries: history.entries, index }, location: history.entries[index] };
}

/**
 * The history after the server at `endpointUrl` came back with its namespaces moved: its
 * entries are written under the new indexes, and one whose namespace is gone is dropped, the
 * others keeping their order. The current entry stays current; when its namespace is gone it
 * becomes the server's Objects folder, where the window goes instead. Other servers' entries
 * stay as they are, and so does all of it without a `move`.
 */
export function moveLocationHistory(history: LocationHistory, endpointUrl: string, move: NamespaceMove | undefined): LocationHistory {
  if (!move) return history;
  const server = comparableEndpoint(endpointUrl);
  const entries: string[] = [];
  let index = -1;
  history.entries.forEach((entry, at) => {
    const hash = entry.indexOf("#");
    let placed: string | undefined = entry;
    if (hash >= 0 && comparableEndpoint(entry.slice(0, hash)) === server) {
      const path = entry.slice(hash + 1);
      const moved = path === "" ? { text: path } : movePathText(path, move);
      placed = "text" in moved ? entry.slice(0, hash + 1) + moved.text : at === history.index ? entry.slice(0, hash + 1) : undefined;
    }
    if (placed === undefined) return;
    // Two entries brought together by one dropped between them are one step, as pushing the
    // same location twice is.
    if (entries[entries.length - 1] !== placed) entries.push(placed);
    if (at === history.index) index = entries.length - 1;
  });
  if (entries.length === 0) return history;
  return { entries, index: index < 0 ? Math.min(history.index, entries.length - 1) : index };
}

// ---- Simulation server endpoint -------------------------------------------------------------

const localHosts = /^([a-z][a-z0-9+.-]*:\/\/)(localhost|127\.0\.0\.1|\[::1\])(?=[:/]|$)/;

export function comparableEndpoint(endpoint: string): string {
  return endpoint.trim().toLowerCase().replace(localHosts, "$1localhost").replace(/\/$/, "");
}

export function isSimulationEndpoint(
  endpoint: string,
  simulation: { endpointUrl?: string; remoteUrls?: readonly string[] },
): boolean {
  const wanted = comparableEndpoint(endpoint);
  return [simulation.endpointUrl ?? "", ...(simulation.remoteUrls ?? [])]
    .filter((candidate) => candidate !== "")
    .some((candidate) => comparableEndpoint(candidate) === wanted);
}

// ---- Endpoint choice ------------------------------------------------------------------------

export interface EndpointUserToken {
  policyId?: string;
  userIdentityType: string;
  [member: string]: unknown;
}

export interface DiscoveredEndpoint {
  endpointUrl?: string;
  messageSecurityMode: string;
  securityPolicyUri: string;
  securityLevel?: number;
  serverCertificateSha256?: string;
  userTokens: readonly EndpointUserToken[];
}

export interface SecurityChoice {
  messageSecurityMode?: string;
  securityPolicyUri?: string;
  serverCertificateSha256?: string;
  userIdentityType?: string;
  userTokenPolicyId?: string;
  [member: string]: unknown;
}

const usableIdentities = new Set(["anonymous", "username", "certificate"]);

export function usableUserTokens(endpoint: DiscoveredEndpoint): EndpointUserToken[] {
  return endpoint.userTokens.filter((token) => usableIdentities.has(token.userIdentityType));
}

export function sameEndpointSecurity(a: SecurityChoice, b: SecurityChoice): boolean {
  return a.messageSecurityMode === b.messageSecurityMode && a.securityPolicyUri === b.securityPolicyUri;
}

function modeStrength(mode: string): number {
  if (mode === "SignAndEncrypt") return 2;
  if (mode === "Sign") return 1;
  return 0;
}

export function bestEndpoint<T extends DiscoveredEndpoint>(endpoints: readonly T[]): T | undefined {
  let best: T | undefined;
  for (const endpoint of endpoints) {
    if (usableUserTokens(endpoint).length === 0) continue;
    if (!best) {
      best = endpoint;
      continue;
    }
    const stronger = modeStrength(endpoint.messageSecurityMode) - modeStrength(best.messageSecurityMode);
    if (stronger > 0 || (stronger === 0 && (endpoint.securityLevel ?? 0) > (best.securityLevel ?? 0))) {
      best = endpoint;
    }
  }
  return best;
}

export function applyEndpointToSecurity<S extends SecurityChoice>(
  security: S,
  endpoint: DiscoveredEndpoint,
  allowSingle = false,
): S {
  const tokens = usableUserTokens(endpoint);
  const sameType = tokens.filter((token) => token.userIdentityType === security.userIdentityType);
  const picked =
    sameType.find((token) => (token.policyId ?? "") === (security.userTokenPolicyId ?? "")) ??
    sameType[0] ??
    (allowSingle && tokens.length === 1 ? tokens[0] : undefined);
  return {
    ...security,
    messageSecurityMode: endpoint.messageSecurityMode,
    securityPolicyUri: endpoint.securityPolicyUri,
    serverCertificateSha256: endpoint.serverCertificateSha256 ?? "",
    userIdentityType: picked ? picked.userIdentityType : security.userIdentityType,
    userTokenPolicyId: picked ? (picked.policyId ?? "") : "",
  };
}

export function equalSecurity(a: object, b: object): boolean {
  const other = b as Record<string, unknown>;
  return Object.entries(a).every(([member, value]) => sameValue(value, other[member]));
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  return JSON.stringify(a) === JSON.stringify(b);
}
