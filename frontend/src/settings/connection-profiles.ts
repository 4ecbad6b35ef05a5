// The page's picture of the saved connections (profiles) and the keeper that saves each
// connection's workspace (subscriptions, monitored items, event monitors, node shortcuts and
// namespace colours) with its profile and restores it on the next connection to that profile.
//
//   const list = await listConnectionProfiles(client);
//   const workspace = new ConnectionWorkspace(client, store, monitoring, events, shortcuts, report);
//   await workspace.restore(profile, defaultColors);   // once connected to a saved profile
//   workspace.changed();                                // whenever the monitoring state changes
//
// Everything runs on the page thread. Workspace writes are chained so they reach the native side
// in call order; the generation counter stops a restore overtaken by `restore` or `suspend`.

import { envelopeRefusal } from "../bridge/client";
import { sameItemsExceptValues } from "../shared/item-lists";
import { normalizeNodeId } from "../shared/node-id";
import { stripNamespaceZero } from "../shared/opcua-text";
import { formatStatusCodeNumber } from "../shared/status-code";
import { moveQualifiedNameText, namespaceMove, nsuForm, readServerNamespaces, type NamespaceMove } from "../shared/namespace-move";
import { moveEventItem } from "./event-item-move";
import { defaultApplicationSettings, type ApplicationSettings } from "./application-settings";
import { defaultConnectionSecurity, securityMembers, type ConnectionSecurity } from "../shared/connection-security";

export { defaultConnectionSecurity, noneSecurityPolicyUri, sameSecuritySettings, securityMembers } from "../shared/connection-security";
export type { ConnectionSecurity } from "../shared/connection-security";

export const invalidProfilesMessage = "The native bridge returned invalid connection profiles";
export const workspaceSaveFailedMessage = "Could not save the connection workspace";
export const workspaceTooLargeMessage =
  "The connection workspace is too large to save. Remove some monitored items or shortcuts.";
export const restoreFailedPrefix = "Some saved monitors could not be restored: ";

// Measured with the largest handle a page can hold, so the check never passes a command the
// native side would drop.
const largestHandle = Number.MAX_SAFE_INTEGER;

export type McpSettings = ApplicationSettings["mcp"];

export interface NamespaceColor {
  uri: string;
  color: string;
  enabled: boolean;
}

export interface WorkspaceShortcut {
  nodeId: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
  // Only a Method pinned under an Object has one.
  objectId?: string;
}

export interface ConnectionWorkspaceState {
  schemaVersion: 1;
  shortcuts: WorkspaceShortcut[];
  subscriptions: Record<string, unknown>[];
  defaultSubscription: number;
  dataChanges: Record<string, unknown>[];
  events: Record<string, unknown>[];
  namespaceColors: NamespaceColor[];
  /** The server's NamespaceArray the node ids were saved against, when it was known. */
  namespaces?: string[];
}

export interface ConnectionProfile {
  id: string;
  name: string;
  endpointUrl: string;
  lastConnectedAt: string;
  hasStoredPassword: boolean;
  security: ConnectionSecurity;
  mcp: McpSettings;
  workspace?: ConnectionWorkspaceState;
  /** Names the workspace: a notification sends a workspace the page holds by this alone. */
  workspaceDigest?: string;
}

export interface ConnectionProfileList {
  schemaVersion: 1;
  lastSelectedProfileId: string;
  profiles: ConnectionProfile[];
}

export interface ProfilesBridge {
  sendOperations(
    operations: readonly { operation: string; [field: string]: unknown }[],
    timeoutMilliseconds?: number,
  ): Promise<readonly ({ serviceResult: number; result?: unknown } | undefined)[]>;
  sendCommand(command: string, params: Record<string, unknown>, timeoutMilliseconds?: number): Promise<{ statusCode: number }>;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

// Enumerated members keep their default when absent but turn empty when present and not text,
// so that a damaged entry shows as "not chosen" rather than as a plausible default.
const enumeratedMembers = new Set<keyof ConnectionSecurity>([
  "messageSecurityMode",
  "trustMode",
  "applicationCertificateMode",
  "userIdentityType",
]);

function normaliseSecurity(value: unknown): ConnectionSecurity {
  const source = isObject(value) ? value : {};
  const defaults = defaultConnectionSecurity();
  const security = defaultConnectionSecurity();
  for (const member of securityMembers) {
    const given = source[member];
    if (member === "securityPolicyUri") security[member] = typeof given === "string" ? given : defaults[member];
    else if (enumeratedMembers.has(member)) security[member] = given === undefined ? defaults[member] : text(given);
    else security[member] = text(given);
  }
  if (security.trustMode === "pki") security.trustMode = "pkiFolder";
  if (security.applicationCertificateMode === "files") security.applicationCertificateMode = "file";
  return security;
}

const accessModes = new Set(["deny", "everywhere", "whitelist"]);

function normaliseMcp(value: unknown): McpSettings {
  const settings = defaultApplicationSettings().mcp;
  if (!isObject(value)) return settings;
  if (typeof value.port === "number" && Number.isInteger(value.port) && value.port >= 1024 && value.port <= 65535) {
    settings.port = value.port;
  }
  if (typeof value.allowRemote === "boolean") settings.allowRemote = value.allowRemote;
  if (typeof value.requireToken === "boolean") settings.requireToken = value.requireToken;
  const access = isObject(value.access) ? value.access : {};
  for (const rule of ["read", "write", "methods"] as const) {
    const given = access[rule];
    if (!isObject(given) || !accessModes.has(given.mode as string) || !Array.isArray(given.nodes)) continue;
    settings.access[rule] = {
      mode: given.mode as McpSettings["access"]["read"]["mode"],
      nodes: given.nodes
        .filter((node): node is { nodeId: string; recursive: boolean } =>
          isObject(node) && typeof node.nodeId === "string" && typeof node.recursive === "boolean",
        )
        .map((node) => ({ nodeId: stripNamespaceZero(node.nodeId), recursive: node.recursive })),
    };
  }
  return settings;
}

const colorPattern = /^#[0-9a-fA-F]{6}$/;

function isSubscriptionIndex(value: unknown, count: number): boolean {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value < count;
}

export function isConnectionWorkspace(value: unknown): value is ConnectionWorkspaceState {
  if (!isObject(value) || value.schemaVersion !== 1) return false;
  const { shortcuts, subscriptions, dataChanges, events, namespaceColors } = value;
  if (![shortcuts, subscriptions, dataChanges, events, namespaceColors].every(Array.isArray)) return false;
  const count = (subscriptions as unknown[]).length;
  return (
    (shortcuts as unknown[]).every((item) => isObject(item) && typeof item.nodeId === "string" && typeof item.nodeClass === "number") &&
    (subscriptions as unknown[]).every((item) => isObject(item) && typeof item.publishingInterval === "number") &&
    [...(dataChanges as unknown[]), ...(events as unknown[])].every(
      (item) => isObject(item) && typeof item.nodeId === "string" && isSubscriptionIndex(item.subscription, count),
    ) &&
    (namespaceColors as unknown[]).every(
      (item) =>
        isObject(item) &&
        typeof item.uri === "string" &&
        typeof item.color === "string" &&
        colorPattern.test(item.color) &&
        typeof item.enabled === "boolean",
    )
  );
}

export function parseConnectionProfiles(value: unknown): ConnectionProfileList {
  const list = readConnectionProfiles(value, []);
  if (!list) throw new Error(invalidProfilesMessage);
  return list;
}

/**
 * A "connectionProfiles" notification read against the profiles the page holds: an entry that
 * names its workspace by digest only keeps the held workspace of that digest. Undefined when
 * the page holds no such workspace (it lists the profiles again then).
 */
export function mergeConnectionProfiles(value: unknown, held: readonly ConnectionProfile[]): ConnectionProfileList | undefined {
  if (!isObject(value) || value.schemaVersion !== 1 || !Array.isArray(value.profiles)) {
    throw new Error(invalidProfilesMessage);
  }
  return readConnectionProfiles(value, held);
}

function readConnectionProfiles(value: unknown, held: readonly ConnectionProfile[]): ConnectionProfileList | undefined {
  if (!isObject(value) || value.schemaVersion !== 1 || !Array.isArray(value.profiles)) return undefined;
  const taken = new Set<string>();
  const profiles: ConnectionProfile[] = [];
  for (const element of value.profiles) {
    if (!isObject(element)) continue;
    const id = text(element.id);
    const endpointUrl = text(element.endpointUrl);
    if (!id || !endpointUrl || taken.has(id)) continue;
    taken.add(id);
    const profile: ConnectionProfile = {
      id,
      name: typeof element.name === "string" ? element.name : endpointUrl,
      endpointUrl,
      lastConnectedAt: text(element.lastConnectedAt),
      hasStoredPassword: element.hasStoredPassword === true,
      security: normaliseSecurity(element.security),
      mcp: normaliseMcp(element.mcp),
    };
    const digest = typeof element.workspaceDigest === "string" ? element.workspaceDigest : undefined;
    if (element.workspace !== undefined) {
      if (isConnectionWorkspace(element.workspace)) {
        profile.workspace = element.workspace;
        if (digest !== undefined) profile.workspaceDigest = digest;
      }
    } else if (digest !== undefined) {
      const kept = held.find((entry) => entry.id === id && entry.workspaceDigest === digest);
      if (!kept) return undefined;
      profile.workspace = kept.workspace;
      profile.workspaceDigest = digest;
    }
    profiles.push(profile);
  }
  return { schemaVersion: 1, lastSelectedProfileId: text(value.lastSelectedProfileId), profiles };
}

async function profileOperation(
  bridge: ProfilesBridge,
  operation: { operation: string; [field: string]: unknown },
  omittedMessage: string,
  failedPrefix: string,
): Promise<ConnectionProfileList> {
  const [answer] = await bridge.sendOperations([operation]);
  if (!answer) throw new Error(omittedMessage);
  if (answer.serviceResult !== 0) throw new Error(failedPrefix + " " + formatStatusCodeNumber(answer.serviceResult));
  return parseConnectionProfiles(answer.result);
}

export function listConnectionProfiles(bridge: ProfilesBridge): Promise<ConnectionProfileList> {
  return profileOperation(
    bridge,
    { operation: "ListConnectionProfiles" },
    "The native bridge omitted connection profiles",
    "Connection profile request failed with status",
  );
}

export function deleteConnectionProfile(bridge: ProfilesBridge, profileId: string): Promise<ConnectionProfileList> {
  return profileOperation(
    bridge,
    { operation: "DeleteConnectionProfile", profileId },
    "The native bridge omitted the connection history update",
    "Removing the connection failed with status",
  );
}

// ---- The workspace keeper ---------------------------------------------------------------

const subscriptionParameters = [
  "publishingEnabled",
  "publishingInterval",
  "lifetimeCount",
  "maxKeepAliveCount",
  "maxNotificationsPerPublish",
  "priority",
] as const;

const dataChangeMembers = [
  "subscription",
  "nodeId",
  "indexRange",
  "browseName",
  "label",
  "nodeClass",
  "attributeId",
  "samplingInterval",
  "queueSize",
  "discardOldest",
  "deadbandType",
  "deadbandValue",
  "timestampsToReturn",
  "monitoringMode",
] as const;

function pick(source: Record<string, unknown>, members: readonly string[]): Record<string, unknown> {
  return Object.fromEntries(members.map((member) => [member, source[member]]));
}

export function subscriptionSettings(subscription: Record<string, unknown>): Record<string, unknown> {
  return pick(subscription, subscriptionParameters);
}

export function dataChangeSettings(dataChange: Record<string, unknown>): Record<string, unknown> {
  return pick(dataChange, dataChangeMembers);
}

export interface SubscriptionRecord {
  resource: unknown;
  [parameter: string]: unknown;
}

export interface MainViewSnapshot {
  connectionState: string;
  endpointUrl: string;
  subscriptions: readonly SubscriptionRecord[];
  dataChanges: readonly ({ subscription: unknown } & Record<string, unknown>)[];
  defaultSubscription?: unknown;
  monitoringBusy?: boolean;
  [member: string]: unknown;
}

export interface WorkspaceStateStore {
  snapshot(): MainViewSnapshot;
  update(patch: Record<string, unknown>): void;
}

export interface WorkspaceMonitoring {
  addSubscription(parameters: Record<string, unknown>): Promise<SubscriptionRecord | undefined | null | void>;
  /** Creates the items together; resolves with those that failed, by their place in the list. */
  addDataChanges(dataChanges: readonly Record<string, unknown>[]): Promise<{ index: number; message: string }[]>;
}

export interface WorkspaceEvents {
  connection(connected: boolean, subscriptions: readonly SubscriptionRecord[]): void;
  save(settings: Record<string, unknown>, subscription: unknown): Promise<unknown>;
  getSnapshot(): { items: readonly { settings: Record<string, unknown>; subscription: unknown }[]; busy: boolean };
}

export interface WorkspaceShortcuts {
  connection(connected: boolean, endpointUrl: string): void;
  replace(shortcuts: readonly WorkspaceShortcut[]): void;
  snapshot(): readonly WorkspaceShortcut[];
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function savedNamespaces(workspace: ConnectionWorkspaceState | undefined): string[] | undefined {
  return namespaceList(workspace?.namespaces);
}

// The saved record with its node ids written against today's namespaces, or the URI of the
// namespace one of them lost (the record then keeps that id in its URI form).
function movedRecord<T extends Record<string, unknown>>(
  record: T,
  members: readonly string[],
  move: NamespaceMove | undefined,
): { record: T; missing?: string } {
  if (!move) return { record };
  const moved: Record<string, unknown> = { ...record };
  let missing: string | undefined;
  for (const member of members) {
    const nodeId = record[member];
    if (typeof nodeId !== "string" || nodeId === "") continue;
    const placed = move(nodeId);
    if ("missing" in placed) {
      missing ??= placed.missing;
      moved[member] = nsuForm(nodeId, placed.missing);
    } else moved[member] = placed.nodeId;
  }
  return { record: moved as T, missing };
}

function namespaceList(list: unknown): string[] | undefined {
  return Array.isArray(list) && list.every((uri) => typeof uri === "string") ? list : undefined;
}

// A saved monitor's or shortcut's node ids, and the browse name it shows, under today's namespaces.
function movedNode<T extends Record<string, unknown>>(record: T, members: readonly string[], move: NamespaceMove | undefined): { record: T; missing?: string } {
  const moved = movedRecord(record, members, move);
  if (!move || moved.missing !== undefined || typeof moved.record.browseName !== "string") return moved;
  const name = moveQualifiedNameText(moved.record.browseName, move);
  // A browse name is only shown: one of a namespace gone stays as it was.
  return { record: "text" in name ? { ...moved.record, browseName: name.text } : moved.record };
}

// The saved event item under today's namespaces: its notifier, event type, fields and
// condition. One that needs a namespace the server no longer has is kept with the
// NamespaceArray its indexes are written against, since a browse name or a where clause has no
// form that names its namespace by URI.
function movedEvent(
  saved: Record<string, unknown>,
  workspaceNamespaces: readonly string[] | undefined,
  current: readonly string[] | undefined,
): { record: Record<string, unknown>; missing?: string } {
  const { namespaces: own, ...event } = saved;
  const written = namespaceList(own) ?? workspaceNamespaces;
  const move = namespaceMove(written, current);
  // Unmoved, it keeps the list its indexes belong to.
  if (!move) return { record: saved };
  const moved = moveEventItem(event, move);
  if ("record" in moved) return { record: moved.record };
  return { record: { ...movedRecord(event, ["nodeId"], move).record, namespaces: [...written!] }, missing: moved.missing };
}

function namespaceGoneMessage(record: Record<string, unknown>, uri: string): string {
  const name = typeof record.label === "string" && record.label !== "" ? record.label : record.nodeId;
  return `${String(name)}: the server no longer has its namespace ${uri}`;
}

// A saved monitor the server refused at the last restore, as it was saved, with the
// subscription it was to join.
interface KeptMonitor {
  saved: Record<string, unknown>;
  subscription: unknown;
}

// What makes two data changes the same monitor: a live one like a kept one replaces it.
function dataChangeKey(subscription: unknown, item: Record<string, unknown>): string {
  const nodeId = typeof item.nodeId === "string" ? normalizeNodeId(item.nodeId) : item.nodeId;
  return JSON.stringify([subscription, nodeId, item.attributeId, item.indexRange ?? ""]);
}

// What a captured workspace is made of, and what its save depends on.
interface CaptureInputs {
  profile: ConnectionProfile;
  subscriptions: readonly unknown[];
  defaultSubscription: unknown;
  dataChanges: readonly object[];
  shortcuts: readonly unknown[];
  events: readonly unknown[];
  colors: readonly NamespaceColor[];
  savedText: string;
  refusedText: string;
}

function sameCaptureInputs(a: CaptureInputs, b: CaptureInputs): boolean {
  return (
    a.profile === b.profile &&
    a.subscriptions === b.subscriptions &&
    a.defaultSubscription === b.defaultSubscription &&
    sameItemsExceptValues(a.dataChanges, b.dataChanges) &&
    a.shortcuts === b.shortcuts &&
    a.events === b.events &&
    a.colors === b.colors &&
    a.savedText === b.savedText &&
    a.refusedText === b.refusedText
  );
}

export class ConnectionWorkspace {
  private profile: ConnectionProfile | undefined;
  private generation = 0;
  private restoring = false;
  private lastSavedText = "";
  // The last workspace refused for its size: it is not offered again until it changes.
  private refusedText = "";
  private readonly cache = new Map<string, ConnectionWorkspaceState>();
  // Profiles removed in this run: ids are never reused, so the set only grows by removals.
  private readonly forgotten = new Set<string>();
  private pendingWrite: Promise<void> = Promise.resolve();
  private colors: NamespaceColor[] = [];
  private readonly listeners = new Set<() => void>();
  private captured: CaptureInputs | undefined;
  // The saved monitors of `keptProfileId` that its last restore could not create (a server
  // still building its address space, or lacking a node today). They stay in the captured
  // workspace, so the next connection tries them again, until their subscription is removed.
  private keptProfileId: string | undefined;
  private keptDataChanges: KeptMonitor[] = [];
  private keptEvents: KeptMonitor[] = [];
  // The NamespaceArray of the server the restored and added node ids belong to; saved with them.
  private namespaces: string[] | undefined;

  constructor(
    private readonly bridge: ProfilesBridge,
    private readonly store: WorkspaceStateStore,
    private readonly monitoring: WorkspaceMonitoring,
    private readonly events: WorkspaceEvents,
    private readonly shortcuts: WorkspaceShortcuts,
    private readonly report: (error: Error) => void,
  ) {}

  snapshot(): readonly NamespaceColor[] {
    return this.colors;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  setColors(colors: readonly NamespaceColor[]): void {
    this.colors = [...colors];
    for (const listener of [...this.listeners]) listener();
  }

  async updateColors(colors: readonly NamespaceColor[]): Promise<void> {
    this.setColors(colors);
    this.changed();
    await this.pendingWrite;
  }

  private connectedAt(generation: number): boolean {
    return this.generation === generation && this.store.snapshot().connectionState === "connected";
  }

  async restore(profile: ConnectionProfile, defaultColors: readonly NamespaceColor[]): Promise<void> {
    if (this.profile?.id === profile.id && this.store.snapshot().subscriptions.length > 0) return;
    this.generation += 1;
    const generation = this.generation;
    this.profile = profile;
    this.restoring = true;
    this.lastSavedText = "";
    this.refusedText = "";
    if (this.keptProfileId !== profile.id) this.keepAside(profile.id, [], []);
    const workspace = this.cache.get(profile.id) ?? profile.workspace;
    this.setColors(workspace && workspace.namespaceColors.length > 0 ? workspace.namespaceColors : defaultColors);
    const namespacesRead = readServerNamespaces(this.bridge);

    if (this.store.snapshot().subscriptions.length > 0) {
      void namespacesRead.then((namespaces) => {
        if (this.generation === generation) this.namespaces = namespaces;
      });
      this.shortcuts.connection(true, profile.endpointUrl);
      this.restoring = false;
      this.lastSavedText = JSON.stringify(this.capture());
      return;
    }

    this.shortcuts.replace([]);
    this.shortcuts.connection(true, profile.endpointUrl);
    this.keepAside(profile.id, [], []);
    const failures: string[] = [];
    const keptDataChanges: KeptMonitor[] = [];
    const keptEvents: KeptMonitor[] = [];
    // Read beside the subscriptions' creation, and waited for before the first node id is used.
    let namespaces: string[] | undefined;
    let move: ReturnType<typeof namespaceMove>;
    const namespacesKnown = async () => {
      namespaces = await namespacesRead;
      // Unread, the ids stand as saved, so they still belong to the saved namespaces.
      this.namespaces = namespaces ?? savedNamespaces(workspace);
      move = namespaceMove(savedNamespaces(workspace), namespaces);
    };
    if (workspace) {
      const restored = new Map<number, SubscriptionRecord>();
      for (const [index, parameters] of workspace.subscriptions.entries()) {
        if (!this.connectedAt(generation)) return;
        try {
          const record = await this.monitoring.addSubscription(parameters);
          if (record) restored.set(index, record);
        } catch (error) {
          failures.push(messageOf(error));
        }
      }
      if (!this.connectedAt(generation)) return;
      await namespacesKnown();
      if (!this.connectedAt(generation)) return;
      const dataChanges: Record<string, unknown>[] = [];
      const savedDataChanges: Record<string, unknown>[] = [];
      for (const saved of workspace.dataChanges) {
        const subscription = restored.get(saved.subscription as number);
        if (!subscription) continue;
        // An item whose namespace is gone is not created under an index that names another node.
        const { record: dataChange, missing } = movedNode(saved, ["nodeId"], move);
        if (missing !== undefined) {
          failures.push(namespaceGoneMessage(saved, missing));
          keptDataChanges.push({ saved: dataChange, subscription: subscription.resource });
          continue;
        }
        dataChanges.push({ ...dataChange, subscription: subscription.resource });
        savedDataChanges.push(dataChange);
      }
      if (!this.connectedAt(generation)) return;
      try {
        for (const { index, message } of await this.monitoring.addDataChanges(dataChanges)) {
          failures.push(message);
          const saved = savedDataChanges[index];
          if (saved) keptDataChanges.push({ saved, subscription: dataChanges[index].subscription });
        }
      } catch (error) {
        failures.push(messageOf(error));
        keptDataChanges.push(...savedDataChanges.map((saved, index) => ({ saved, subscription: dataChanges[index].subscription })));
      }
      if (workspace.events.length > 0) {
        if (!this.connectedAt(generation)) return;
        this.events.connection(true, this.store.snapshot().subscriptions);
      }
      for (const savedEvent of workspace.events) {
        const subscription = restored.get(savedEvent.subscription as number);
        if (!subscription) continue;
        const { record: event, missing } = movedEvent(savedEvent, savedNamespaces(workspace), namespaces);
        if (missing !== undefined) {
          failures.push(namespaceGoneMessage(savedEvent, missing));
          keptEvents.push({ saved: event, subscription: subscription.resource });
          continue;
        }
        if (!this.connectedAt(generation)) return;
        try {
          const { subscription: _index, namespaces: _written, ...settings } = event;
          await this.events.save(settings, subscription.resource);
        } catch (error) {
          failures.push(messageOf(error));
          keptEvents.push({ saved: event, subscription: subscription.resource });
        }
      }
      if (!this.connectedAt(generation)) return;
      const defaultIndex = typeof workspace.defaultSubscription === "number" ? workspace.defaultSubscription : 0;
      // No default restored is none at all: a null one would be taken for a chosen subscription
      // that is gone, and refuse every node dropped or added without a subscription named.
      this.store.update({ defaultSubscription: restored.get(defaultIndex)?.resource });
      // A shortcut whose namespace is gone stays in its URI form, where it reads as unknown.
      const shortcuts = workspace.shortcuts.map((shortcut) => movedNode(shortcut as unknown as Record<string, unknown>, ["nodeId", "objectId"], move));
      for (const { record, missing } of shortcuts) {
        if (missing !== undefined) failures.push(namespaceGoneMessage({ label: (record as { displayName?: unknown }).displayName, nodeId: record.nodeId }, missing));
      }
      this.shortcuts.replace(shortcuts.map(({ record }) => record as unknown as WorkspaceShortcut));
    }
    if (!workspace) await namespacesKnown();
    if (!this.connectedAt(generation)) return;
    this.keepAside(profile.id, keptDataChanges, keptEvents);
    this.restoring = false;
    this.lastSavedText = JSON.stringify(this.capture());
    // A node pinned and monitored both lost its namespace once, not once for each.
    if (failures.length > 0) this.report(new Error(restoreFailedPrefix + [...new Set(failures)].join("; ")));
    // Node ids written anew, or saved before their namespaces were: saved now, not at the next change.
    const resave = workspace !== undefined && namespaces !== undefined && JSON.stringify(namespaces) !== JSON.stringify(savedNamespaces(workspace));
    if (!workspace || resave) {
      this.lastSavedText = "";
      this.changed();
    }
  }

  private keepAside(profileId: string, dataChanges: KeptMonitor[], events: KeptMonitor[]): void {
    this.keptProfileId = profileId;
    this.keptDataChanges = dataChanges;
    this.keptEvents = events;
  }

  // Kept monitors go for good with their subscription, and a kept data change once the same
  // monitor is live again (added anew by the user), so that neither comes back later.
  private pruneKeptAside(indexOf: ReadonlyMap<unknown, number>, dataChanges: MainViewSnapshot["dataChanges"]): void {
    if (this.keptDataChanges.length === 0 && this.keptEvents.length === 0) return;
    const live = new Set(dataChanges.map((item) => dataChangeKey(item.subscription, item)));
    this.keptDataChanges = this.keptDataChanges.filter(
      (kept) => indexOf.has(kept.subscription) && !live.has(dataChangeKey(kept.subscription, kept.saved)),
    );
    this.keptEvents = this.keptEvents.filter((kept) => indexOf.has(kept.subscription));
  }

  capture(): ConnectionWorkspaceState {
    const state = this.store.snapshot();
    const indexOf = new Map<unknown, number>(state.subscriptions.map((record, index) => [record.resource, index]));
    const defaultIndex = indexOf.get(state.defaultSubscription);
    this.pruneKeptAside(indexOf, state.dataChanges);
    const kept = (list: readonly KeptMonitor[]) => list.map(({ saved, subscription }) => ({ ...saved, subscription: indexOf.get(subscription) }));
    return {
      schemaVersion: 1,
      shortcuts: this.shortcuts.snapshot().map(({ nodeId, browseName, displayName, nodeClass, objectId }) => ({
        nodeId,
        browseName,
        displayName,
        nodeClass,
        objectId,
      })),
      subscriptions: state.subscriptions.map(subscriptionSettings),
      defaultSubscription: state.defaultSubscription == null || defaultIndex === undefined ? -1 : defaultIndex,
      dataChanges: [
        ...state.dataChanges
          .filter((dataChange) => indexOf.has(dataChange.subscription))
          .map((dataChange) => ({ ...dataChangeSettings(dataChange), subscription: indexOf.get(dataChange.subscription) })),
        ...kept(this.keptDataChanges),
      ],
      events: [
        ...this.events
          .getSnapshot()
          .items.filter((item) => indexOf.has(item.subscription))
          .map((item) => ({ ...item.settings, subscription: indexOf.get(item.subscription) })),
        ...kept(this.keptEvents),
      ],
      namespaceColors: this.colors.map((color) => ({ ...color })),
      ...(this.namespaces ? { namespaces: [...this.namespaces] } : {}),
    };
  }

  changed(): void {
    const profile = this.profile;
    if (!profile || this.restoring) return;
    const state = this.store.snapshot();
    if (state.connectionState !== "connected" || state.monitoringBusy || this.events.getSnapshot().busy) return;
    // Most store writes bring values only (many a second with many items): a workspace made
    // of the same parts as the one last looked at is that one again, not captured anew.
    const inputs: CaptureInputs = {
      profile,
      subscriptions: state.subscriptions,
      defaultSubscription: state.defaultSubscription,
      dataChanges: state.dataChanges,
      shortcuts: this.shortcuts.snapshot(),
      events: this.events.getSnapshot().items,
      colors: this.colors,
      savedText: this.lastSavedText,
      refusedText: this.refusedText,
    };
    if (this.captured && sameCaptureInputs(inputs, this.captured)) return;
    this.captured = inputs;
    const workspace = this.capture();
    const workspaceText = JSON.stringify(workspace);
    if (workspaceText === this.lastSavedText || workspaceText === this.refusedText) return;
    const params = { settings: { connectionWorkspace: { profileId: profile.id, workspace } } };
    // The native side drops a message above its size limit without an answer: the write would
    // only time out, and again on every change. Refuse it here, once per distinct workspace.
    if (envelopeRefusal("command", { handle: largestHandle, command: "setApplicationSettings", params }) !== undefined) {
      this.refusedText = workspaceText;
      this.captured = { ...inputs, refusedText: workspaceText };
      this.report(new Error(workspaceTooLargeMessage));
      return;
    }
    this.refusedText = "";
    this.lastSavedText = workspaceText;
    this.captured = { ...inputs, savedText: workspaceText, refusedText: "" };
    this.cache.set(profile.id, workspace);
    const write = async () => {
      const answer = await this.bridge.sendCommand("setApplicationSettings", params);
      if (!answer || answer.statusCode !== 0) throw new Error(workspaceSaveFailedMessage);
    };
    this.pendingWrite = this.pendingWrite.then(write).catch((error: unknown) => {
      if (this.forgotten.has(profile.id)) return;
      if (this.profile?.id === profile.id) this.lastSavedText = "";
      this.report(error instanceof Error ? error : new Error(String(error)));
    });
  }

  /**
   * The profile was removed from the saved connections: the connection goes on without saving
   * its workspace, and a save already on its way that fails for it is not a fault to tell.
   */
  forget(profileId: string): void {
    this.cache.delete(profileId);
    this.forgotten.add(profileId);
    if (this.profile?.id === profileId) this.stopFollowing();
  }

  suspend(): void {
    this.stopFollowing();
    this.shortcuts.connection(false, this.store.snapshot().endpointUrl);
  }

  // No workspace is followed or saved any more; a restore under way ends at its next step.
  private stopFollowing(): void {
    this.generation += 1;
    this.profile = undefined;
    this.restoring = false;
  }
}
