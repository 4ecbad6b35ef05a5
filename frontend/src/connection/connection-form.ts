// The rules of the connection settings dialog that do not need React: reading the typed
// endpoint, choosing and applying an endpoint, the history summaries and when Apply is allowed.

import type { Endpoint, UserToken } from "../discovery";
import { defaultConnectionSecurity, noneSecurityPolicyUri, type ConnectionSecurity } from "../settings";

export const invalidEndpointMessage =
  "Enter a valid opc.tcp://, opc.ws://, opc.wss://, opc.http:// or opc.https:// endpoint";
export const noEndpointsWarning = "No endpoints found. Retry discovery or configure an endpoint in Advanced.";

const endpointPattern = /^(opc\.tcp|opc\.ws|opc\.wss|opc\.http|opc\.https):\/\/([^\s/\\?#]+)([^\s\\]*)$/;

export interface EndpointLocation {
  endpointUrl: string;
  browsePath: string;
}

/** "opc.tcp://host:4840/path#i=85" → endpoint and browse path; throws on anything else. */
export function parseEndpointLocation(textValue: string): EndpointLocation {
  const trimmed = textValue.trim();
  const hash = trimmed.indexOf("#");
  const endpointPart = hash < 0 ? trimmed : trimmed.slice(0, hash);
  const browsePath = hash < 0 ? "" : trimmed.slice(hash + 1);
  const scheme = endpointPart.indexOf("://");
  const endpointUrl = scheme < 0 ? endpointPart : endpointPart.slice(0, scheme).toLowerCase() + endpointPart.slice(scheme);
  const match = endpointPattern.exec(endpointUrl);
  if (!match) throw new Error(invalidEndpointMessage);
  const authority = match[2];
  if (authority.includes("@")) throw new Error(invalidEndpointMessage);
  const host = authority.startsWith("[") ? authority.slice(0, authority.indexOf("]") + 1) : authority.split(":")[0];
  if (host === "" || host === "[]") throw new Error(invalidEndpointMessage);
  const port = authority.slice(host.length);
  if (port !== "" && !/^:\d{1,5}$/.test(port)) throw new Error(invalidEndpointMessage);
  return { endpointUrl, browsePath };
}

const hostPattern = /^([a-z.]+:\/\/)(\[[^\]]*\]|[^:/]+)(.*)$/i;

/**
 * The URL to connect to for an endpoint discovered at the typed URL. Servers advertise the host
 * name they know themselves by ("opc.tcp://vm:4840"), which this machine may not resolve and which
 * the user did not choose: the typed host is kept, and the endpoint's port and path are taken only
 * when they differ from the typed ones (an endpoint picked among several addresses). The native
 * side checks the server's certificate against the typed host or the advertised one.
 */
export function connectionUrl(typed: string, advertised: string): string {
  const typedUrl = typed.trim().split("#")[0];
  const typedParts = hostPattern.exec(typedUrl);
  const advertisedParts = hostPattern.exec(advertised.trim());
  if (!typedParts || !advertisedParts) return advertised;
  const rest = (text: string) => text.replace(/\/$/, "");
  const sameScheme = typedParts[1].toLowerCase() === advertisedParts[1].toLowerCase();
  if (sameScheme && rest(typedParts[3]) === rest(advertisedParts[3])) return typedUrl;
  return advertisedParts[1] + typedParts[2] + advertisedParts[3];
}

export function isValidEndpoint(textValue: string): boolean {
  try {
    parseEndpointLocation(textValue);
    return true;
  } catch {
    return false;
  }
}

const supportedIdentities = new Set(["anonymous", "username", "certificate"]);

export function supportedUserTokens(endpoint: Pick<Endpoint, "userTokens">): UserToken[] {
  return endpoint.userTokens.filter((token) => supportedIdentities.has(token.userIdentityType));
}

const modeStrength: Record<string, number> = { SignAndEncrypt: 3, Sign: 2, None: 1 };

export function preferredEndpoint(endpoints: readonly Endpoint[]): Endpoint | undefined {
  let best: Endpoint | undefined;
  for (const endpoint of endpoints) {
    if (supportedUserTokens(endpoint).length === 0) continue;
    if (
      !best ||
      (modeStrength[endpoint.messageSecurityMode] ?? 0) > (modeStrength[best.messageSecurityMode] ?? 0) ||
      ((modeStrength[endpoint.messageSecurityMode] ?? 0) === (modeStrength[best.messageSecurityMode] ?? 0) &&
        endpoint.securityLevel > best.securityLevel)
    ) {
      best = endpoint;
    }
  }
  return best;
}

export function sameEndpointSecurity(endpoint: Endpoint, security: ConnectionSecurity): boolean {
  return endpoint.messageSecurityMode === security.messageSecurityMode && endpoint.securityPolicyUri === security.securityPolicyUri;
}

export function applyEndpointSecurity(security: ConnectionSecurity, endpoint: Endpoint, takeSingle: boolean): ConnectionSecurity {
  const tokens = supportedUserTokens(endpoint);
  const token =
    tokens.find((candidate) => candidate.userIdentityType === security.userIdentityType && candidate.policyId === security.userTokenPolicyId) ??
    tokens.find((candidate) => candidate.userIdentityType === security.userIdentityType) ??
    (takeSingle && tokens.length === 1 ? tokens[0] : undefined);
  return {
    ...security,
    messageSecurityMode: endpoint.messageSecurityMode,
    securityPolicyUri: endpoint.securityPolicyUri,
    serverCertificateSha256: endpoint.serverCertificateSha256,
    userIdentityType: token?.userIdentityType ?? "",
    userTokenPolicyId: token?.policyId ?? "",
  };
}

export function policyName(uri: string): string {
  return uri.slice(uri.lastIndexOf("#") + 1);
}

/** The second line of a history entry: "No security", or mode · policy · who signs in. */
export function profileSummary(security: ConnectionSecurity): string {
  const parts = security.messageSecurityMode === "None" ? ["No security"] : [security.messageSecurityMode, policyName(security.securityPolicyUri)];
  parts.push(security.userIdentityType === "username" && security.username !== "" ? security.username : security.userIdentityType);
  return parts.join(" · ");
}

/** Whether the starting settings need the "Override security settings" section switched on. */
export function hasSecurityOverride(security: ConnectionSecurity): boolean {
  return security.trustMode !== "inherit" || security.pkiFolderPath !== "" || security.applicationCertificateMode !== "none";
}

export function withoutSecurityOverride(security: ConnectionSecurity): ConnectionSecurity {
  return {
    ...security,
    trustMode: "inherit",
    pkiFolderPath: "",
    applicationCertificateMode: "none",
    applicationCertificatePath: "",
    applicationPrivateKeyPath: "",
  };
}

export function resetSecurity(): ConnectionSecurity {
  return defaultConnectionSecurity();
}

/**
 * True when a user-name password would cross the network readable: no message security and a
 * token policy that names no security policy of its own (or no known token policy at all).
 */
export function passwordWouldTravelInClear(security: ConnectionSecurity, endpoint: Endpoint | undefined): boolean {
  if (security.userIdentityType !== "username" || security.messageSecurityMode !== "None") return false;
  const token = endpoint?.userTokens.find(
    (candidate) => candidate.userIdentityType === "username" && candidate.policyId === security.userTokenPolicyId,
  );
  return !token || token.securityPolicyUri === "" || token.securityPolicyUri === noneSecurityPolicyUri;
}

/** "/pki/" + own certificate → the certificate and key paths the connection form sends. */
export function ownCertificatePaths(root: string, fileName: string, privateKeyFileName: string): { certificate: string; key: string } {
  const base = root.replace(/[/\\]+$/, "");
  return { certificate: base + "/ApplCerts/own/certs/" + fileName, key: base + "/ApplCerts/own/private/" + privateKeyFileName };
}
