// ConnectionController: turns the main view's "connect to this endpoint" or "disconnect" into
// the bridge commands "disconnect", "setClientConfiguration" and "connect", and keeps the view's
// connection state, busy flag and activity up to date.
//
//   const controller = new ConnectionController(client, () => view, (patch) => setView(patch));
//   await controller.connect(url, "i=85", "replace", { password, rememberPassword: true });
//
// Every await is a cancellation point: each connect or disconnect raises the generation, and a
// step whose generation is no longer current stops silently, so the view only ever shows the
// latest request.

import type { HistoryMode } from "../shared/location";
import { formatStatusCodeNumber } from "../shared/status-code";
import { applicationSettingsSaving, flushApplicationSettings } from "../settings";
import type { ConnectionProfile, ConnectionSecurity } from "../settings";

export type ConnectionState = "disconnected" | "connecting" | "reconnecting" | "connected" | "error";
export type ConnectionActivity = "connecting" | "disconnecting" | "cancelling";

export interface ControllerView {
  state: ConnectionState | string;
  busy: boolean;
  activity: ConnectionActivity | undefined;
  endpointUrl: string;
  profiles: readonly Pick<ConnectionProfile, "id" | "endpointUrl" | "hasStoredPassword" | "security" | "name" | "lastConnectedAt">[];
  selectedProfileId: string;
  security: ConnectionSecurity;
  password: string;
}

export type ControllerUpdate = Partial<Pick<ControllerView, "state" | "busy" | "activity" | "endpointUrl">>;

export interface PendingLocation {
  browsePath: string;
  historyMode: HistoryMode;
  profileId: string;
}

export interface PasswordOptions {
  password: string;
  rememberPassword: boolean;
  useStoredPassword?: boolean;
  // The user's explicit consent to send a user-name password over an unsecured channel.
  allowUnencryptedPassword?: boolean;
}

export interface ControllerBridge {
  sendCommand(
    command: string,
    params: Record<string, unknown>,
    timeoutMilliseconds?: number,
  ): Promise<{ statusCode: number; statusCodeName?: string; retrying?: boolean }>;
  subscribeNotifications?(listener: (notification: { type: string; [member: string]: unknown }) => void): () => void;
}

export class CredentialError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CredentialError";
  }
}

export const savedPasswordUnavailableMessage = "The saved password is unavailable.";
export const savedCredentialsRejectedMessage = "The server rejected the saved credentials.";

const good = 0;
const nativeReasonGraceMilliseconds = 250;
const badNotFound = 0x803e0000;
const badInvalidState = 0x80af0000;
const rejectedCredentials = new Set([0x801f0000, 0x80200000, 0x80210000]);

function statusText(answer: { statusCode: number; statusCodeName?: string }): string {
  return formatStatusCodeNumber(answer.statusCode, answer.statusCodeName);
}

// The refusals a user meets first, said in the user's terms: the stack's own log line for them
// describes its internals ("Session cannot be activated ..."), not what to do next. Other
// statuses keep the logged reason.
const plainConnectRefusals = new Map<number, (identity: string, endpointUrl: string) => string>([
  [0x801f0000, signInRefused], // BadUserAccessDenied
  [0x80200000, signInRefused], // BadIdentityTokenInvalid
  [0x80210000, signInRefused], // BadIdentityTokenRejected
  [0x801a0000, () => "The server's certificate is not trusted. In Settings, under Trusted and rejected certificates, reload the PKI folder, trust the server's certificate, then connect again."], // BadCertificateUntrusted
  [0x80160000, (_identity, endpointUrl) => hostNotNamed(endpointUrl)], // BadCertificateHostNameInvalid
]);

// The host check runs on the server's certificate before any sign-in, so every identity meets
// the same refusal.
function hostNotNamed(endpointUrl: string): string {
  const host = endpointHost(endpointUrl);
  const named = host ? ` ${host}, the host this connection uses` : " the host this connection uses";
  return `The server's certificate does not name${named}. Connect by a host name or address that the certificate names, or have the server's certificate issued for this host.`;
}

// The host of an opc.tcp://, opc.ws:// ... URL as typed, without an IPv6 literal's brackets.
function endpointHost(endpointUrl: string): string {
  const authority = /^[a-z][a-z0-9+.-]*:\/\/([^/?#]*)/i.exec(endpointUrl.trim())?.[1] ?? "";
  const hostAndPort = authority.slice(authority.lastIndexOf("@") + 1);
  if (hostAndPort.startsWith("[")) return hostAndPort.slice(1, Math.max(1, hostAndPort.indexOf("]")));
  return hostAndPort.replace(/:\d*$/, "");
}

function signInRefused(identity: string): string {
  if (identity === "username") return "The server rejected the user name or password.";
  if (identity === "certificate") return "The server rejected the user certificate.";
  return "The server does not accept anonymous sign-in on this endpoint.";
}

function failure(prefix: string, answer: { statusCode: number; statusCodeName?: string }, reason?: string): Error {
  return new Error(prefix + " failed with status " + statusText(answer) + (reason ? ". " + reason : ""));
}

export class ConnectionController {
  private generation = 0;
  private pending: PendingLocation | undefined;

  constructor(
    private readonly bridge: ControllerBridge,
    private readonly current: () => ControllerView,
    private readonly update: (patch: ControllerUpdate) => void,
  ) {}

  pendingLocation(): PendingLocation | undefined {
    return this.pending;
  }

  consumePendingLocation(): PendingLocation | undefined {
    const location = this.pending;
    this.pending = undefined;
    return location;
  }

  prepareReconnect(browsePath: string, profileId: string): void {
    if (!this.pending) this.pending = { browsePath, historyMode: "replace", profileId };
  }

  clearPendingLocation(): void {
    this.pending = undefined;
  }

  async connect(endpointUrl: string, browsePath: string, historyMode: HistoryMode, options?: PasswordOptions): Promise<void> {
    const view = this.current();
    if (view.busy || view.state === "connecting" || view.state === "reconnecting") return;
    this.generation += 1;
    const generation = this.generation;
    const isCurrent = () => this.generation === generation;
    const selected = view.profiles.find((profile) => profile.id === view.selectedProfileId);
    const profileId = selected && selected.endpointUrl === endpointUrl ? selected.id : "";
    this.pending = { browsePath, historyMode, profileId };
    this.update({ busy: true, activity: "connecting" });
    // The native side reports why it refused a configuration in its log; keep the latest error
    // so the user sees the reason beside the status instead of hunting for it in the log.
    let nativeReason = "";
    let reasonArrived: (() => void) | undefined;
    const stopListening = this.bridge.subscribeNotifications?.((notification) => {
      if (notification.type === "log" && (notification.level === "error" || notification.level === "fatal")) {
        if (typeof notification.message === "string") nativeReason = notification.message;
        reasonArrived?.();
      }
    });
    // The native log reaches the page in batches, at most one per turn of its main loop, so the
    // entry behind a refusal may follow the refusal itself: give it a moment on failure only.
    const reason = async () => {
      if (nativeReason === "" && stopListening) {
        await new Promise<void>((resolve) => {
          reasonArrived = resolve;
          setTimeout(resolve, nativeReasonGraceMilliseconds);
        });
      }
      return nativeReason;
    };
    const usingStoredPassword = options?.useStoredPassword === true;
    try {
      // Waiting only for a save in flight keeps the configuration in the click's own turn.
      if (applicationSettingsSaving()) {
        await flushApplicationSettings();
        if (!isCurrent()) return;
      }
      if (this.current().state === "connected") {
        const answer = await this.bridge.sendCommand("disconnect", {});
        if (answer.statusCode !== good) throw failure("Disconnect", answer);
        if (!isCurrent()) return;
      }
      this.update({ endpointUrl });
      const form: Record<string, unknown> = { endpointUrl, profileId, security: this.current().security };
      if (options) {
        form.password = options.password;
        form.rememberPassword = options.rememberPassword;
        if (options.useStoredPassword) form.useStoredPassword = true;
        if (options.allowUnencryptedPassword) form.allowUnencryptedPassword = true;
      } else {
        form.password = this.current().password;
      }
      const configured = await this.bridge.sendCommand("setClientConfiguration", { jsonConfig: JSON.stringify(form) });
      if (!isCurrent()) return;
      if (configured.statusCode !== good) {
        if (usingStoredPassword && configured.statusCode >>> 0 === badNotFound) {
          throw new CredentialError(savedPasswordUnavailableMessage);
        }
        throw failure("Client configuration", configured, await reason());
      }
      this.update({ state: "connecting" });
      const connecting = this.bridge.sendCommand("connect", {});
      this.update({ busy: false, activity: undefined });
      const answer = await connecting;
      if (!isCurrent()) return;
      if (answer.retrying === true) {
        this.update({ state: "reconnecting" });
        return;
      }
      if (answer.statusCode !== good) {
        if (usingStoredPassword && rejectedCredentials.has(answer.statusCode >>> 0)) {
          throw new CredentialError(savedCredentialsRejectedMessage);
        }
        const plain = plainConnectRefusals.get(answer.statusCode >>> 0);
        throw failure("Connect", answer, plain ? plain(this.current().security.userIdentityType, endpointUrl) : await reason());
      }
    } catch (error) {
      if (isCurrent()) {
        this.pending = undefined;
        this.update({ state: "error" });
      }
      throw error;
    } finally {
      stopListening?.();
      if (isCurrent()) this.update({ busy: false, activity: undefined });
    }
  }

  async disconnect(label = "Disconnect", allowDisconnected = false): Promise<void> {
    const view = this.current();
    if (view.busy && !(label === "Cancel" && view.activity === "connecting")) return;
    this.generation += 1;
    const generation = this.generation;
    this.pending = undefined;
    this.update({ busy: true, activity: label === "Cancel" ? "cancelling" : "disconnecting" });
    try {
      const answer = await this.bridge.sendCommand("disconnect", {});
      const refused = answer.statusCode !== good && !(allowDisconnected && answer.statusCode >>> 0 === badInvalidState);
      if (refused) throw failure(label, answer);
      if (this.generation === generation) this.update({ state: "disconnected" });
    } catch (error) {
      if (this.generation === generation) this.update({ state: "error" });
      throw error;
    } finally {
      if (this.generation === generation) this.update({ busy: false, activity: undefined });
    }
  }

  cancel(options: { allowDisconnected?: boolean } = {}): Promise<void> {
    return this.disconnect("Cancel", options.allowDisconnected ?? false);
  }
}
