// The page's side of the discovery services: one operation per call through the bridge client,
// its answer checked, its result read into plain records. The parsers never trust the JSON's
// shape: malformed elements are skipped, every text member ends up a string.
//
//   const outcome = await runDiscovery(client, { mode: "endpoints", endpointUrl, localeIds: [], profileUris: [] });
//   const rows = endpointRows(outcome.endpoints);

import { formatStatusCodeNumber } from "../shared/status-code";

export const discoveryTimeoutMilliseconds = 10000;
export const badConnectionRejected = 0x80ac0000;
export const localDiscoveryUrl = "opc.tcp://localhost:4840";

export interface Application {
  applicationUri: string;
  productUri: string;
  applicationName: string;
  applicationNameLocale: string;
  applicationType: string;
  gatewayServerUri: string;
  discoveryProfileUri: string;
  discoveryUrls: string[];
}

export interface UserToken {
  policyId: string;
  userIdentityType: string;
  issuedTokenType: string;
  issuerEndpointUrl: string;
  securityPolicyUri: string;
}

export interface Endpoint {
  endpointUrl: string;
  server: Application;
  serverCertificateBase64: string;
  serverCertificateSha256: string;
  messageSecurityMode: string;
  securityPolicyUri: string;
  transportProfileUri: string;
  securityLevel: number;
  userTokens: UserToken[];
}

export interface NetworkServer {
  recordId: number;
  serverName: string;
  discoveryUrl: string;
  serverCapabilities: string[];
}

export interface DiscoveryOutcome {
  endpoints: Endpoint[];
  servers: Application[];
  networkServers: NetworkServer[];
  lastCounterResetTime: string;
  configurationResults: number[];
}

export interface RegisteredServer {
  serverUri: string;
  productUri: string;
  serverNames: { locale: string; text: string }[];
  serverType: "Server" | "ClientAndServer" | "DiscoveryServer";
  gatewayServerUri: string;
  discoveryUrls: string[];
  semaphoreFilePath: string;
  isOnline: boolean;
}

export type DiscoveryQuery =
  | { mode: "endpoints"; endpointUrl: string; localeIds: string[]; profileUris: string[] }
  | { mode: "servers"; endpointUrl: string; localeIds: string[]; serverUris: string[] }
  | {
      mode: "network";
      endpointUrl: string;
      startingRecordId: number;
      maxRecordsToReturn: number;
      serverCapabilityFilter: string[];
    }
  | { mode: "register"; endpointUrl: string; registeredServer: RegisteredServer }
  | {
      mode: "register2";
      endpointUrl: string;
      registeredServer: RegisteredServer;
      mdnsConfiguration?: { mdnsServerName: string; serverCapabilities: string[] };
    };

export type DiscoveryMode = DiscoveryQuery["mode"];

export interface DiscoveryBridge {
  sendOperations(
    operations: readonly { operation: string; [field: string]: unknown }[],
    timeoutMilliseconds?: number,
  ): Promise<readonly ({ serviceResult: number; result?: unknown } | undefined)[]>;
}

export class DiscoveryFailedError extends Error {
  readonly status: number;
  constructor(status: number) {
    super("Discovery failed: " + formatStatusCodeNumber(status));
    this.name = "DiscoveryFailedError";
    this.status = status;
  }
}

export class NoEndpointError extends Error {
  constructor(url: string) {
    super(noEndpointMessage(url));
    this.name = "NoEndpointError";
  }
}

export function noEndpointMessage(url: string): string {
  return "No endpoint found at " + url;
}

export function isConnectionRejected(status: number): boolean {
  return status >>> 0 === badConnectionRejected;
}

export function emptyRegisteredServer(): RegisteredServer {
  return {
    serverUri: "",
    productUri: "",
    serverNames: [],
    serverType: "Server",
    gatewayServerUri: "",
    discoveryUrls: [],
    semaphoreFilePath: "",
    isOnline: true,
  };
}

export function emptyDiscoveryOutcome(): DiscoveryOutcome {
  return { endpoints: [], servers: [], networkServers: [], lastCounterResetTime: "", configurationResults: [] };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

function applicationOf(value: Record<string, unknown>): Application {
  return {
    applicationUri: text(value.applicationUri),
    productUri: text(value.productUri),
    applicationName: text(value.applicationName),
    applicationNameLocale: text(value.applicationNameLocale),
    applicationType: text(value.applicationType),
    gatewayServerUri: text(value.gatewayServerUri),
    discoveryProfileUri: text(value.discoveryProfileUri),
    discoveryUrls: texts(value.discoveryUrls),
  };
}

export function parseApplications(result: unknown): Application[] {
  if (!Array.isArray(result)) return [];
  return result.filter(isObject).map(applicationOf);
}

const userIdentityTypes = new Set(["anonymous", "username", "certificate", "issuedToken", "unsupported"]);

export function parseEndpoints(result: unknown): Endpoint[] {
  if (!Array.isArray(result)) throw new Error("Endpoint discovery returned invalid data");
  const endpoints: Endpoint[] = [];
  for (const element of result) {
    if (!isObject(element)) continue;
    const endpointUrl = text(element.endpointUrl);
    const messageSecurityMode = text(element.messageSecurityMode);
    const securityPolicyUri = text(element.securityPolicyUri);
    if (!endpointUrl || !messageSecurityMode || !securityPolicyUri) continue;
    const tokens = Array.isArray(element.userTokens) ? element.userTokens : [];
    endpoints.push({
      endpointUrl,
      server: applicationOf(isObject(element.server) ? element.server : {}),
      serverCertificateBase64: text(element.serverCertificateBase64),
      serverCertificateSha256: text(element.serverCertificateSha256),
      messageSecurityMode,
      securityPolicyUri,
      transportProfileUri: text(element.transportProfileUri),
      securityLevel: typeof element.securityLevel === "number" ? element.securityLevel : 0,
      userTokens: tokens
        .filter((token): token is Record<string, unknown> => isObject(token) && userIdentityTypes.has(text(token.userIdentityType)))
        .map((token) => ({
          policyId: text(token.policyId),
          userIdentityType: text(token.userIdentityType),
          issuedTokenType: text(token.issuedTokenType),
          issuerEndpointUrl: text(token.issuerEndpointUrl),
          securityPolicyUri: text(token.securityPolicyUri),
        })),
    });
  }
  return endpoints;
}

export function parseNetworkServers(result: unknown): NetworkServer[] {
  if (!Array.isArray(result)) return [];
  return result.filter(isObject).map((element) => ({
    recordId: typeof element.recordId === "number" ? element.recordId : 0,
    serverName: text(element.serverName),
    discoveryUrl: text(element.discoveryUrl),
    serverCapabilities: texts(element.serverCapabilities),
  }));
}

export function parseNetworkResult(result: unknown): { lastCounterResetTime: string; servers: NetworkServer[] } {
  if (Array.isArray(result)) return { lastCounterResetTime: "", servers: parseNetworkServers(result) };
  if (isObject(result)) {
    return { lastCounterResetTime: text(result.lastCounterResetTime), servers: parseNetworkServers(result.servers) };
  }
  return { lastCounterResetTime: "", servers: [] };
}

export function splitList(value: string): string[] {
  return value
    .split(",")
    .map((part) => part.trim())
    .filter((part) => part !== "");
}

/** Record ids and counts are UInt32 on the wire. */
export function clampUInt32(value: unknown): number {
  const truncated = typeof value === "number" ? Math.trunc(value) : Number.NaN;
  if (Number.isNaN(truncated)) return 0;
  return Math.min(4294967295, Math.max(0, truncated));
}

export function discoveryOperation(query: DiscoveryQuery): { operation: string; [field: string]: unknown } {
  switch (query.mode) {
    case "endpoints":
      return { operation: "GetEndpoints", endpointUrl: query.endpointUrl, localeIds: query.localeIds, profileUris: query.profileUris };
    case "servers":
      return { operation: "FindServers", endpointUrl: query.endpointUrl, localeIds: query.localeIds, serverUris: query.serverUris };
    case "network":
      return {
        operation: "FindServersOnNetwork",
        endpointUrl: query.endpointUrl,
        startingRecordId: clampUInt32(query.startingRecordId),
        maxRecordsToReturn: clampUInt32(query.maxRecordsToReturn),
        serverCapabilityFilter: query.serverCapabilityFilter,
      };
    case "register":
      return { operation: "RegisterServer", endpointUrl: query.endpointUrl, server: query.registeredServer };
    case "register2": {
      const operation: { operation: string; [field: string]: unknown } = {
        operation: "RegisterServer2",
        endpointUrl: query.endpointUrl,
        server: query.registeredServer,
      };
      if (query.mdnsConfiguration) operation.mdnsConfiguration = query.mdnsConfiguration;
      return operation;
    }
  }
}

export async function runDiscovery(bridge: DiscoveryBridge, query: DiscoveryQuery): Promise<DiscoveryOutcome> {
  const [answer] = await bridge.sendOperations([discoveryOperation(query)], discoveryTimeoutMilliseconds);
  if (!answer) throw new Error("The native bridge omitted discovery");
  if (answer.serviceResult !== 0) throw new DiscoveryFailedError(answer.serviceResult);
  const outcome = emptyDiscoveryOutcome();
  const result = answer.result;
  if (query.mode === "endpoints") outcome.endpoints = parseEndpoints(result);
  else if (query.mode === "servers") outcome.servers = parseApplications(result);
  else if (query.mode === "network") {
    const network = parseNetworkResult(result);
    outcome.networkServers = network.servers;
    outcome.lastCounterResetTime = network.lastCounterResetTime;
  }
  if (isObject(result) && Array.isArray(result.configurationResults)) {
    outcome.configurationResults = result.configurationResults.filter((item): item is number => typeof item === "number");
  }
  return outcome;
}

export function endpointRows(endpoints: readonly Endpoint[]): string[][] {
  return endpoints.map((endpoint) => [
    endpoint.endpointUrl,
    endpoint.messageSecurityMode,
    endpoint.securityPolicyUri,
    [...new Set(endpoint.userTokens.map((token) => token.userIdentityType))].join(", "),
  ]);
}

export function applicationRows(applications: readonly Application[]): string[][] {
  return applications.map((application) => [
    application.applicationName || "—",
    application.applicationUri,
    application.applicationType,
    application.productUri,
    application.discoveryUrls.join(", "),
  ]);
}

export function networkServerRows(servers: readonly NetworkServer[]): string[][] {
  return servers.map((server) => [
    String(server.recordId),
    server.serverName,
    server.discoveryUrl,
    server.serverCapabilities.join(", "),
  ]);
}

/** "locale=text" per line; a line without "=" is a name without locale. */
export function parseServerNames(value: string): { locale: string; text: string }[] {
  return value
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .map((line) => {
      const split = line.indexOf("=");
      if (split < 0) return { locale: "", text: line };
      return { locale: line.slice(0, split).trim(), text: line.slice(split + 1).trim() };
    });
}

export function parseDiscoveryUrls(value: string): string[] {
  return value
    .split(/[\r\n,]+/)
    .map((part) => part.trim())
    .filter((part) => part !== "");
}

export interface LocalServer {
  name: string;
  url: string;
  applicationUri: string;
  source: "FindServers" | "FindServersOnNetwork";
}

export async function findServersAt(bridge: DiscoveryBridge, endpointUrl: string): Promise<LocalServer[]> {
  const [servers, network] = await Promise.allSettled([
    runDiscovery(bridge, { mode: "servers", endpointUrl, localeIds: [], serverUris: [] }),
    runDiscovery(bridge, { mode: "network", endpointUrl, startingRecordId: 0, maxRecordsToReturn: 0, serverCapabilityFilter: [] }),
  ]);
  if (servers.status === "rejected" && network.status === "rejected") {
    const failure = servers.reason;
    if (failure instanceof DiscoveryFailedError && isConnectionRejected(failure.status)) {
      throw new NoEndpointError(endpointUrl);
    }
    throw failure;
  }
  const merged = new Map<string, LocalServer>();
  const add = (server: LocalServer) => {
    if (server.url !== "" && !merged.has(server.url)) merged.set(server.url, server);
  };
  if (servers.status === "fulfilled") {
    for (const application of servers.value.servers) {
      if (application.applicationType === "Discovery Server") continue;
      add({
        name: application.applicationName || application.applicationUri,
        url: application.discoveryUrls[0] ?? "",
        applicationUri: application.applicationUri,
        source: "FindServers",
      });
    }
  }
  if (network.status === "fulfilled") {
    for (const record of network.value.networkServers) {
      add({ name: record.serverName, url: record.discoveryUrl, applicationUri: "", source: "FindServersOnNetwork" });
    }
  }
  return [...merged.values()];
}

export async function discoverLocalServers(bridge: DiscoveryBridge): Promise<LocalServer[]> {
  try {
    return await findServersAt(bridge, localDiscoveryUrl);
  } catch (error) {
    if (error instanceof NoEndpointError) return [];
    throw error;
  }
}

// The security-mode labels belong to the shared badge; endpoint lists and the connection dialog
// read them from here as before.
export { securityModeLabel } from "../shared/EndpointSecurityMode";
