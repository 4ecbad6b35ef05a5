// What the main view passes to the connection dialog for discovery and saving, so that every
// view wires the dialog to the native side the same way.

import { formatStatusCodeNumber } from "../shared/status-code";
import { isConnectionRejected, noEndpointMessage, parseEndpoints, type Endpoint } from "../discovery";
import type { ConnectionSecurity, ProfilesBridge } from "../settings";

export async function discoverEndpoints(
  bridge: ProfilesBridge,
  endpointUrl: string,
  settings?: { trustMode: string; pkiFolderPath: string },
): Promise<Endpoint[]> {
  const operation: { operation: string; [field: string]: unknown } = { operation: "GetEndpoints", endpointUrl };
  if (settings) {
    operation.trustMode = settings.trustMode;
    operation.pkiFolderPath = settings.pkiFolderPath;
  }
  operation.localeIds = [];
  operation.profileUris = [];
  const [answer] = await bridge.sendOperations([operation]);
  if (!answer) throw new Error("The native bridge omitted discovery");
  // No connection was made: say so, as the Discovery pane does, not only that no endpoint came.
  // The native side reports every failure before its Hello this way, an unknown host name and
  // an unreachable address as much as a refused port, so the text names all three.
  if (isConnectionRejected(answer.serviceResult)) {
    throw new Error(noEndpointMessage(endpointUrl) + ": the host is unknown or unreachable, or refused the connection, " + formatStatusCodeNumber(answer.serviceResult));
  }
  if (answer.serviceResult !== 0) throw new Error("Endpoint discovery failed with status " + formatStatusCodeNumber(answer.serviceResult));
  return parseEndpoints(answer.result);
}

/** Saves the form as a profile without connecting. */
export async function saveConnection(
  bridge: ProfilesBridge,
  endpointUrl: string,
  security: ConnectionSecurity,
  password: string,
  profileId: string,
  rememberPassword: boolean,
): Promise<void> {
  const form: Record<string, unknown> = { endpointUrl, security, password: rememberPassword ? password : "" };
  if (!(rememberPassword && password === "")) form.rememberPassword = rememberPassword;
  form.profileId = profileId;
  form.saveProfile = true;
  const answer = await bridge.sendCommand("setClientConfiguration", { jsonConfig: JSON.stringify(form) });
  if (answer.statusCode !== 0) {
    const { message, statusCodeName } = answer as { message?: string; statusCodeName?: string };
    throw new Error(message || "Save failed with status " + formatStatusCodeNumber(answer.statusCode, statusCodeName));
  }
}
