// Getting connected from the main window: the location field, the recent connections, the
// connection button, the connection dialog's callbacks and the password prompt all end up here,
// and the native clientState and simulationState notifications drive what happens afterwards.
// The connection controller does the connecting; the flow only decides what to connect to and
// with which credentials. It owns the window's connection slice and reaches it through the
// access the window hands it.
import type { ClientStateNotification, SimulationStateNotification } from "../bridge/messages";
import { formatStatusCodeNumber } from "../shared/status-code";
import {
  equalSecurity,
  locationText,
  objectsFolderId,
  parseLocation,
  recordLocation,
  moveInHistory,
  moveLocationHistory,
  type HistoryMode,
} from "../shared/location";
import type { NamespaceMove } from "../shared/namespace-move";
import type { ConnectionController, PasswordOptions, PendingLocation } from "./connection-controller";
import type { ConnectionSlice, ConnectionSliceAccess } from "./connection-slice";
import type { ConnectionProfile } from "../settings";
import type { ConnectionSecurity } from "../shared/connection-security";

// Why an attempt the reconnect policy retries failed, as the connection dialog says it while it
// waits for the next try.
export function retryReasonOf(status: number, symbol?: string): string {
  switch (status >>> 0) {
    case 0x800a0000: // BadTimeout
      return "The server did not answer in time.";
    case 0x80ac0000: // BadConnectionRejected
      return "The connection was refused at this address.";
    default:
      return "The attempt failed with " + formatStatusCodeNumber(status, symbol) + ".";
  }
}

// What the flow asks of the connection feature's controller.
export type FlowController = Pick<
  ConnectionController,
  "connect" | "cancel" | "disconnect" | "pendingLocation" | "consumePendingLocation" | "prepareReconnect" | "clearPendingLocation"
>;

export interface PasswordRequest {
  username: string;
  endpointUrl: string;
  message?: string;
}

export interface PasswordAnswer {
  password: string;
  remember: boolean;
}

export interface DialogRequest {
  endpointUrl: string;
  security: ConnectionSecurity;
  profileId: string;
  browsePath: string;
  historyMode: HistoryMode;
  /** The password and remember choice of the dialog's last attempt at this endpoint, sent to `passwordUrl`. */
  password?: string;
  passwordUrl?: string;
  remember?: boolean;
}

export interface ConnectRequest {
  endpointUrl: string;
  security: ConnectionSecurity;
  profileId: string;
  browsePath: string;
  historyMode: HistoryMode;
  password: string;
  remember: boolean;
  fromDialog: boolean;
  /** The user's explicit consent, given in the dialog, to send the password unencrypted. */
  allowUnencryptedPassword?: boolean;
}

export interface ConnectionFlowHooks {
  /** The controller once its module is in; the flow waits for it before connecting. */
  controller(): FlowController | undefined;
  loadController(): Promise<FlowController>;
  isPasswordError(error: unknown): boolean;
  defaultSecurity(): ConnectionSecurity;
  askPassword(request: PasswordRequest): Promise<PasswordAnswer | undefined>;
  openDialog(request: DialogRequest): void;
  /** `connected`: the close of the dialog's own attempt that came up, not the user's. */
  closeDialog(connected?: boolean): void;
  navigate(browsePath: string, mode: HistoryMode): Promise<void>;
  /** `reopen`: open the branches open now again once the connection is back. */
  resetTree(sync: boolean, reopen?: boolean): void;
  selectedNodeId(): string;
  suspendWorkspace(): void;
  connected(profile: ConnectionProfile | undefined, endpointUrl: string, pending: PendingLocation): void;
  /** The connection went; `retrying` while the reconnect policy will bring it back. */
  connectionLost(retrying: boolean): void;
  report(action: string, error: unknown): void;
  feedback(title: string, message: string | undefined, tone: "success" | "error"): void;
}

export const profileSaveFailedMessage = "Could not save the connection profile or update its saved password.";
export const connectionErrorMessage = "The connection entered an error state";

export function profileForEndpoint(
  profiles: readonly ConnectionProfile[],
  selectedId: string,
  endpointUrl: string,
): ConnectionProfile | undefined {
  const selected = profiles.find((profile) => profile.id === selectedId);
  if (selected && selected.endpointUrl === endpointUrl) return selected;
  return profiles.find((profile) => profile.endpointUrl === endpointUrl);
}

export class ConnectionFlow {
  private dialogAttempt = false;
  // The tree of a lost connection stays in view while the reconnect policy retries; it is
  // rebuilt along the selected node's path once the connection is back.
  private treeKept = false;
  // What the dialog's last attempt sent, until a connection comes up: Retry after a refusal
  // opens the dialog with it rather than with an empty password.
  // `serverUrl` is the URL as typed, where the connection went to the URL the server advertises.
  private lastDialogAttempt:
    | { endpointUrl: string; serverUrl: string; username: string; password: string; remember: boolean }
    | undefined;

  // The flow owns the connection slice; every write of it goes through here.
  private readonly write: ConnectionSliceAccess["write"];
  private readonly read: ConnectionSliceAccess["read"];

  constructor(slice: ConnectionSliceAccess, private readonly hooks: ConnectionFlowHooks) {
    this.read = slice.read;
    this.write = slice.write;
  }

  get dialogAttemptRunning(): boolean {
    return this.dialogAttempt;
  }

  currentLocation(): string {
    const { entries, index } = this.read().locationHistory;
    return entries[index] ?? this.read().locationUri;
  }

  syncField(): void {
    this.write({ locationUri: this.currentLocation() });
  }

  // The credentials known without asking: none for an anonymous or certificate identity, the
  // typed or stored password for a user name, or "ask" when the user must be asked.
  private knownCredentials(request: ConnectRequest): PasswordOptions | undefined | "ask" {
    if (request.security.userIdentityType !== "username") return undefined;
    let options: PasswordOptions | undefined;
    if (request.password !== "") options = { password: request.password, rememberPassword: request.remember };
    else {
      const profile = this.read().connectionProfiles.find(
        (entry) =>
          entry.id === request.profileId &&
          entry.endpointUrl === request.endpointUrl &&
          equalSecurity(entry.security, request.security),
      );
      if (request.remember && profile?.hasStoredPassword) options = { password: "", rememberPassword: true, useStoredPassword: true };
    }
    if (!options) return "ask";
    if (request.allowUnencryptedPassword) options.allowUnencryptedPassword = true;
    return options;
  }

  private async askCredentials(request: ConnectRequest, message?: string): Promise<PasswordOptions | false> {
    const answer = await this.hooks.askPassword({
      username: request.security.username ?? "",
      endpointUrl: request.endpointUrl,
      message,
    });
    if (!answer) return false;
    const options: PasswordOptions = { password: answer.password, rememberPassword: answer.remember };
    if (request.allowUnencryptedPassword) options.allowUnencryptedPassword = true;
    return options;
  }

  // Up to the controller's first command nothing here waits when nothing must be asked or
  // loaded: the command leaves in the click's own turn, before the page redraws for it.
  async connect(request: ConnectRequest): Promise<void> {
    const known = this.knownCredentials(request);
    const options = known === "ask" ? await this.askCredentials(request) : known;
    if (options === false) return;
    const controller = this.hooks.controller() ?? (await this.hooks.loadController());
    if (request.fromDialog) this.dialogAttempt = true;
    this.write({ connectionSecurity: request.security, selectedConnectionProfileId: request.profileId });
    if (request.fromDialog) {
      const location = locationText(request.endpointUrl, request.browsePath);
      this.write((state) => ({
        locationUri: location,
        locationHistory: recordLocation(state.locationHistory, location, request.historyMode),
      }));
    }
    if (this.read().connectionState === "reconnecting") await controller.cancel();
    try {
      await controller.connect(request.endpointUrl, request.browsePath, request.historyMode, options);
    } catch (error) {
      if (!this.hooks.isPasswordError(error)) throw error;
      this.dialogAttempt = false;
      const retry =
        request.security.userIdentityType === "username"
          ? await this.askCredentials(request, error instanceof Error ? error.message : String(error))
          : undefined;
      if (retry === false) return;
      if (request.fromDialog) this.dialogAttempt = true;
      await controller.connect(request.endpointUrl, request.browsePath, request.historyMode, retry);
    }
  }

  async openLocation(text: string, mode: HistoryMode): Promise<void> {
    let parsed;
    try {
      parsed = parseLocation(text);
    } catch (error) {
      this.hooks.report("Open location", error);
      this.syncField();
      return;
    }
    const state = this.read();
    // An empty selection means the user typed the location rather than chose another profile,
    // so it still belongs to the live connection.
    const sameProfile =
      state.selectedConnectionProfileId === "" || state.selectedConnectionProfileId === state.activeConnectionProfileId;
    if (state.connectionState === "connected" && state.endpointUrl === parsed.endpointUrl && sameProfile) {
      try {
        await this.hooks.navigate(parsed.browsePath, mode);
      } catch (error) {
        this.hooks.report("Navigate", error);
        this.syncField();
      }
      return;
    }
    const profile = profileForEndpoint(state.connectionProfiles, state.selectedConnectionProfileId, parsed.endpointUrl);
    if (!profile) {
      this.openDialog(parsed.endpointUrl, parsed.browsePath, mode);
      return;
    }
    try {
      await this.connect({
        endpointUrl: parsed.endpointUrl,
        security: profile.security,
        profileId: profile.id,
        browsePath: parsed.browsePath,
        historyMode: mode,
        password: "",
        remember: profile.hasStoredPassword,
        fromDialog: false,
      });
    } catch (error) {
      this.hooks.resetTree(true);
      this.hooks.report("Connect", error);
    }
  }

  // ---- Title bar ----------------------------------------------------------------------------

  move(delta: -1 | 1): Promise<void> {
    const moved = moveInHistory(this.read().locationHistory, delta);
    if (!moved) return Promise.resolve();
    this.write({ locationHistory: moved.history, locationUri: moved.location });
    return this.openLocation(moved.location, "replace");
  }

  type(text: string): void {
    this.write({ locationUri: text, selectedConnectionProfileId: "" });
  }

  commit(text: string): Promise<void> {
    return this.openLocation(text, "push");
  }

  chooseProfile(profile: ConnectionProfile): Promise<void> {
    this.write({ selectedConnectionProfileId: profile.id, connectionSecurity: profile.security });
    return this.openLocation(locationText(profile.endpointUrl, ""), "push");
  }

  async toggleConnection(): Promise<void> {
    const state = this.read();
    const pending =
      state.connectionState === "connecting" ||
      state.connectionState === "reconnecting" ||
      state.connectionActivity === "connecting";
    if (pending) {
      await this.hooks
        .loadController()
        .then((controller) => controller.cancel())
        .catch((error: unknown) => this.hooks.report("Connect", error));
      return;
    }
    if (state.connectionState === "connected") {
      await this.hooks
        .loadController()
        .then((controller) => controller.disconnect())
        .catch((error: unknown) => this.hooks.report("Disconnect", error));
      return;
    }
    await this.openLocation(state.locationUri, "replace");
  }

  // ---- Connection dialog --------------------------------------------------------------------

  dialogRequest(endpointUrl?: string, browsePath?: string, historyMode: HistoryMode = "replace"): DialogRequest {
    const state = this.read();
    let endpoint = endpointUrl;
    let path = browsePath;
    if (endpoint === undefined) {
      try {
        const parsed = parseLocation(state.locationUri);
        endpoint = parsed.endpointUrl;
        path = path ?? parsed.browsePath;
      } catch {
        endpoint = state.endpointUrl;
      }
    }
    const profile = profileForEndpoint(state.connectionProfiles, state.selectedConnectionProfileId, endpoint);
    // The current security also holds after a failed attempt at this endpoint: retrying after,
    // say, trusting the server's certificate must not fall back to the defaults the user
    // changed (another policy, no user name) while the location still shows the chosen ones.
    const live =
      (state.connectionState === "connected" ||
        state.connectionState === "reconnecting" ||
        state.connectionState === "error") &&
      state.endpointUrl === endpoint;
    const security = profile?.security ?? (live ? state.connectionSecurity : this.hooks.defaultSecurity());
    const request: DialogRequest = {
      endpointUrl: endpoint,
      security,
      profileId: profile?.id ?? "",
      browsePath: path ?? objectsFolderId,
      historyMode,
    };
    const last = this.lastDialogAttempt;
    if (last && last.endpointUrl === endpoint) {
      request.endpointUrl = last.serverUrl;
      if (security.userIdentityType === "username" && last.username === security.username) {
        request.password = last.password;
        request.passwordUrl = last.endpointUrl;
        request.remember = last.remember;
      }
    }
    return request;
  }

  openDialog(endpointUrl?: string, browsePath?: string, historyMode: HistoryMode = "replace"): void {
    this.hooks.openDialog(this.dialogRequest(endpointUrl, browsePath, historyMode));
  }

  async applyFromDialog(
    request: DialogRequest,
    endpointUrl: string,
    security: ConnectionSecurity,
    password: string,
    profileId: string,
    remember = false,
    allowUnencryptedPassword = false,
    serverUrl = endpointUrl,
  ): Promise<void> {
    const typed = security.userIdentityType === "username";
    this.lastDialogAttempt = {
      endpointUrl,
      serverUrl,
      username: security.username ?? "",
      password: typed ? password : "",
      remember: typed && remember,
    };
    try {
      await this.connect({
        allowUnencryptedPassword,
        endpointUrl,
        security,
        profileId,
        // The location belongs to the server the dialog was opened for; another server starts
        // at its Objects folder.
        browsePath: endpointUrl === request.endpointUrl ? request.browsePath : objectsFolderId,
        historyMode: request.historyMode,
        password,
        remember,
        fromDialog: true,
      });
    } catch (error) {
      this.dialogAttempt = false;
      this.hooks.report("Connect", error);
      throw error;
    }
  }

  async closeDialog(): Promise<void> {
    if (this.dialogAttempt) {
      this.dialogAttempt = false;
      const state = this.read();
      if (state.connectionBusy || state.connectionState === "connecting" || state.connectionState === "reconnecting") {
        // An attempt caught between dropping the old connection and starting the new one has
        // nothing left to end: that is the cancel done, not a failure.
        await this.hooks
          .loadController()
          .then((controller) => controller.cancel({ allowDisconnected: true }))
          .catch((error: unknown) => this.hooks.report("Cancel", error));
      }
    }
    this.hooks.closeDialog();
  }

  // ---- What others tell the flow -----------------------------------------------------------

  /** The location that follows the selection in the tree. */
  showLocation(location: string, mode: HistoryMode): void {
    this.write((state) => ({ locationUri: location, locationHistory: recordLocation(state.locationHistory, location, mode) }));
  }

  /**
   * The server at `endpointUrl` came back with its namespaces moved: Back and Forward lead to
   * the nodes their entries named, not to another namespace's under the old indexes.
   */
  namespacesMoved(endpointUrl: string, move: NamespaceMove): void {
    const state = this.read();
    const history = moveLocationHistory(state.locationHistory, endpointUrl, move);
    if (history === state.locationHistory) return;
    // The field follows its entry unless the user is typing another location.
    const shown = state.locationUri === state.locationHistory.entries[state.locationHistory.index];
    this.write(shown ? { locationHistory: history, locationUri: history.entries[history.index] } : { locationHistory: history });
  }

  /** The connection controller's state, busy flag, activity and endpoint. */
  controllerChanged(update: Partial<Pick<ConnectionSlice, "connectionState" | "connectionBusy" | "connectionActivity" | "endpointUrl">>): void {
    this.write(update);
  }

  connectionInfo(
    secureChannel: Record<string, unknown> | undefined,
    session: Record<string, unknown> | undefined,
    serverSilence: ConnectionSlice["serverSilence"],
  ): void {
    this.write({ secureChannelInfo: secureChannel, sessionInfo: session, serverSilence });
  }

  /** Whether the connection was lost, and how long the server has been silent if that changed. */
  linkChanged(connectionLost: boolean, serverSilence?: ConnectionSlice["serverSilence"]): void {
    this.write(serverSilence === undefined ? { connectionLost } : { connectionLost, serverSilence });
  }

  /** A new list of saved profiles; the selection follows it unless `selectedId` is undefined. */
  profilesChanged(profiles: readonly ConnectionProfile[], selectedId?: string): void {
    this.write(selectedId === undefined ? { connectionProfiles: profiles } : { connectionProfiles: profiles, selectedConnectionProfileId: selectedId });
  }

  /**
   * The profiles read at start (`initial`) or after a save. At start, a location field nobody
   * has typed in yet moves to the chosen profile.
   */
  profilesLoaded(list: { profiles: readonly ConnectionProfile[]; lastSelectedProfileId: string }, initial: boolean, untouched: string): void {
    const update: Partial<ConnectionSlice> = {
      connectionProfiles: list.profiles,
      selectedConnectionProfileId: list.lastSelectedProfileId,
    };
    const chosen = list.profiles.find((entry) => entry.id === list.lastSelectedProfileId) ?? list.profiles[0];
    if (initial && chosen && this.read().locationUri === untouched) {
      const location = chosen.endpointUrl + "#";
      update.locationUri = location;
      update.locationHistory = { entries: [location], index: 0 };
      update.connectionSecurity = chosen.security;
    }
    this.write(update);
  }

  /** A profile saved from the dialog becomes the field's endpoint and security. */
  profileSaved(endpointUrl: string, security: ConnectionSecurity): void {
    this.write({ connectionSecurity: security, locationUri: endpointUrl + "#", endpointUrl });
  }

  // ---- Notifications ------------------------------------------------------------------------

  clientState(notification: ClientStateNotification): void {
    const { state } = notification;
    const wasUp = this.read().connectionState === "connected";
    if (state !== "connected") this.hooks.suspendWorkspace();
    // A retry's own start carries no status: the reason of the attempt before it stays.
    const retryReason =
      state !== "reconnecting" ? "" : notification.status ? retryReasonOf(notification.status, notification.statusCodeName) : undefined;
    this.write(retryReason === undefined ? { connectionState: state } : { connectionState: state, connectionRetryReason: retryReason });
    const controller = this.hooks.controller();

    if (state === "connected") {
      this.lastDialogAttempt = undefined;
      if (this.dialogAttempt) {
        this.dialogAttempt = false;
        this.hooks.closeDialog(true);
      }
      const current = this.read();
      if (notification.profileSaveFailed) {
        this.hooks.feedback("Connected", notification.profileSaveProblem || profileSaveFailedMessage, "error");
      }
      else this.hooks.feedback("Connected", current.endpointUrl, "success");
      const pending = controller?.consumePendingLocation() ?? {
        browsePath: objectsFolderId,
        historyMode: "replace" as const,
        profileId: "",
      };
      const wanted = pending.profileId || current.selectedConnectionProfileId;
      const profile = current.connectionProfiles.find(
        (entry) => entry.id === wanted && entry.endpointUrl === current.endpointUrl,
      );
      this.write({ activeConnectionProfileId: profile?.id ?? pending.profileId });
      if (this.treeKept) this.hooks.resetTree(false, true);
      this.treeKept = false;
      this.hooks.connected(profile, current.endpointUrl, pending);
      return;
    }

    const reconnecting = state === "reconnecting";
    if (!(state === "disconnected" || state === "error" || (reconnecting && notification.resourcesInvalidated))) return;
    if (reconnecting) {
      controller?.prepareReconnect(this.hooks.selectedNodeId() || objectsFolderId, this.read().activeConnectionProfileId);
    }
    this.hooks.connectionLost(reconnecting);
    const stays = (state === "disconnected" || reconnecting) && Boolean(controller?.pendingLocation());
    if (state === "error") controller?.clearPendingLocation();
    if (!reconnecting) this.write({ activeConnectionProfileId: "" });
    // Only a connection that was up has a tree to keep: a first attempt being retried opens the
    // server as any new connection does once it comes up.
    if (reconnecting) this.treeKept ||= wasUp;
    else {
      this.treeKept = false;
      this.hooks.resetTree(!stays);
    }
    if (state === "error" && notification.commandHandle === undefined) {
      const message =
        notification.status === undefined
          ? connectionErrorMessage
          : formatStatusCodeNumber(notification.status, notification.statusCodeName);
      this.hooks.report("Connection", new Error(message));
    }
  }

  // A simulation server stopped from its window is a server that shut down: the connection
  // is left to the reconnect policy, which brings it back once the simulation runs again.
  simulationState(notification: SimulationStateNotification): void {
    this.write({ simulationRunning: notification.status === "running" });
  }

}
