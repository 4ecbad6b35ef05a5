// The monitoring operations of the page: subscriptions and data-change items, each created,
// modified and deleted with one operation (two where a flag has its own service), and the
// records the panes keep of them. Every answer is checked before a record is built from it, so
// a pane never lists an item the native side did not confirm.
import type { OperationResult } from "../bridge/messages";
import { formatStatusCodeNumber } from "../shared/status-code";

export interface MonitoringClient {
  allocateResourceHandle(): number;
  sendOperations(operations: readonly { operation: string; [field: string]: unknown }[]): Promise<OperationResult[]>;
}

export interface SubscriptionSettings {
  publishingEnabled: boolean;
  publishingInterval: number;
  lifetimeCount: number;
  maxKeepAliveCount: number;
  maxNotificationsPerPublish: number;
  priority: number;
}

export interface SubscriptionRecord extends SubscriptionSettings {
  resource: number;
  subscriptionId: number;
}

/** What a user chooses for a data-change item; the stored shape of an item. */
export interface DataChangeSettings {
  subscription?: number;
  nodeId: string;
  indexRange: string;
  browseName: string;
  label: string;
  nodeClass: number;
  attributeId: number;
  samplingInterval: number;
  queueSize: number;
  discardOldest: boolean;
  deadbandType: number;
  deadbandValue: number;
  timestampsToReturn: number;
  monitoringMode: number;
}

export interface DataChangeRecord extends Omit<DataChangeSettings, "subscription"> {
  resource: number;
  subscription: number;
  monitoredItemId: number;
  value?: unknown;
}

export interface MonitoredNodeSummary {
  nodeId: string;
  browseName?: string;
  displayName?: string;
  nodeClass: number;
}

export const defaultSubscriptionSettings: Readonly<SubscriptionSettings> = Object.freeze({
  publishingEnabled: true,
  publishingInterval: 500,
  lifetimeCount: 10000,
  maxKeepAliveCount: 10,
  maxNotificationsPerPublish: 0,
  priority: 0,
});

export const valueAttributeId = 13;
export const displayNameAttributeId = 4;

export function nodeClassHasValue(nodeClass: number): boolean {
  return nodeClass === 2 || nodeClass === 16;
}

/** The settings a node gets when it is dropped or opened in the Add dialog. */
export function newItemSettings(node: MonitoredNodeSummary, subscription?: number, attributeId?: number): DataChangeSettings {
  const browseName = node.browseName || node.nodeId;
  return {
    subscription,
    nodeId: node.nodeId,
    indexRange: "",
    browseName,
    label: node.displayName || node.nodeId,
    nodeClass: node.nodeClass,
    attributeId: attributeId ?? (nodeClassHasValue(node.nodeClass) ? valueAttributeId : displayNameAttributeId),
    samplingInterval: 250,
    queueSize: 1,
    discardOldest: true,
    deadbandType: 0,
    deadbandValue: 0,
    timestampsToReturn: 2,
    monitoringMode: 2,
  };
}

/** The given resource when it is listed, else the first subscription's. */
export function chooseDefaultSubscription(
  subscriptions: readonly { resource: number }[],
  resource: number | undefined,
): number | undefined {
  if (resource !== undefined && subscriptions.some((entry) => entry.resource === resource)) return resource;
  return subscriptions[0]?.resource;
}

export const invalidResultMessage = "The monitoring operation returned an invalid result";
export const missingMemberMessage = "The monitoring result has no valid ";

type Answer = Record<string, unknown>;

function checkedResult(name: string, answer: OperationResult | undefined): unknown {
  if (!answer) throw new Error(name + " returned no result");
  if (answer.serviceResult !== 0) throw new Error(name + " failed with status " + formatStatusCodeNumber(answer.serviceResult));
  return answer.result;
}

function checkedRecord(name: string, answer: OperationResult | undefined): Answer {
  const result = checkedResult(name, answer);
  if (result === undefined) throw new Error(name + " returned no result");
  if (typeof result !== "object" || result === null || Array.isArray(result)) throw new Error(invalidResultMessage);
  return result as Answer;
}

async function send(client: MonitoringClient, name: string, operation: Record<string, unknown> & { operation: string }): Promise<unknown> {
  const [answer] = await client.sendOperations([operation]);
  return checkedResult(name, answer);
}

async function sendForRecord(client: MonitoringClient, name: string, operation: Record<string, unknown> & { operation: string }): Promise<Answer> {
  const [answer] = await client.sendOperations([operation]);
  return checkedRecord(name, answer);
}

function finite(answer: Answer, member: string): number {
  const value = answer[member];
  if (typeof value !== "number" || !Number.isFinite(value)) throw new Error(missingMemberMessage + member);
  return value;
}

// Settings from a dialog, a stored workspace or another window may be partial; the defaults
// fill what is missing.
function subscriptionSettingsOf(settings: unknown): SubscriptionSettings {
  const given = (typeof settings === "object" && settings !== null ? settings : {}) as Partial<Record<keyof SubscriptionSettings, unknown>>;
  const pick = <K extends keyof SubscriptionSettings>(key: K): SubscriptionSettings[K] =>
    (typeof given[key] === typeof defaultSubscriptionSettings[key] ? given[key] : defaultSubscriptionSettings[key]) as SubscriptionSettings[K];
  return {
    publishingEnabled: pick("publishingEnabled"),
    publishingInterval: pick("publishingInterval"),
    lifetimeCount: pick("lifetimeCount"),
    maxKeepAliveCount: pick("maxKeepAliveCount"),
    maxNotificationsPerPublish: pick("maxNotificationsPerPublish"),
    priority: pick("priority"),
  };
}

function subscriptionRecord(resource: number, answer: Answer): SubscriptionRecord {
  return {
    resource,
    subscriptionId: finite(answer, "subscriptionId"),
    publishingEnabled: answer.publishingEnabled === true,
    publishingInterval: finite(answer, "publishingInterval"),
    lifetimeCount: finite(answer, "lifetimeCount"),
    maxKeepAliveCount: finite(answer, "maxKeepAliveCount"),
    maxNotificationsPerPublish: finite(answer, "maxNotificationsPerPublish"),
    priority: finite(answer, "priority"),
  };
}

function requestedCounts(settings: SubscriptionSettings) {
  return {
    requestedPublishingInterval: settings.publishingInterval,
    requestedLifetimeCount: settings.lifetimeCount,
    requestedMaxKeepAliveCount: settings.maxKeepAliveCount,
    maxNotificationsPerPublish: settings.maxNotificationsPerPublish,
    priority: settings.priority,
  };
}

export async function createSubscription(client: MonitoringClient, settings?: unknown): Promise<SubscriptionRecord> {
  const chosen = subscriptionSettingsOf(settings);
  const resource = client.allocateResourceHandle();
  const answer = await sendForRecord(client, "Create subscription", {
    operation: "CreateSubscription",
    subscription: resource,
    ...requestedCounts(chosen),
    publishingEnabled: chosen.publishingEnabled,
  });
  return subscriptionRecord(resource, answer);
}

export function createDefaultSubscription(client: MonitoringClient): Promise<SubscriptionRecord> {
  return createSubscription(client, defaultSubscriptionSettings);
}

export async function modifySubscription(
  client: MonitoringClient,
  subscription: SubscriptionRecord,
  settings: unknown,
): Promise<SubscriptionRecord> {
  const chosen = subscriptionSettingsOf({ ...subscription, ...(typeof settings === "object" ? settings : {}) });
  const resource = subscription.resource;
  let answer = await sendForRecord(client, "Modify subscription", {
    operation: "ModifySubscription",
    subscription: resource,
    ...requestedCounts(chosen),
  });
  if (chosen.publishingEnabled !== subscription.publishingEnabled) {
    answer = await sendForRecord(client, "Set publishing mode", {
      operation: "SetPublishingMode",
      subscription: resource,
      publishingEnabled: chosen.publishingEnabled,
    });
  }
  return subscriptionRecord(resource, answer);
}

export async function deleteSubscription(client: MonitoringClient, subscription: { resource: number }): Promise<void> {
  await send(client, "Delete subscription", { operation: "DeleteSubscriptions", subscription: subscription.resource });
}

function number(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/**
 * The complete settings of an item from whatever a caller holds: a dialog's settings, the
 * workbench's defaults for a node, or a stored workspace item.
 */
export function dataChangeSettingsOf(raw: unknown): DataChangeSettings {
  const given = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const nodeId = typeof given.nodeId === "string" ? given.nodeId : "";
  const nodeClass = number(given.nodeClass, 2);
  const defaults = newItemSettings({ nodeId, nodeClass }, undefined, number(given.attributeId, valueAttributeId));
  const text = (value: unknown, fallback: string) => (typeof value === "string" && value !== "" ? value : fallback);
  const deadbandType = number(given.deadbandType, defaults.deadbandType);
  return {
    subscription: typeof given.subscription === "number" ? given.subscription : undefined,
    nodeId,
    indexRange: typeof given.indexRange === "string" ? given.indexRange : "",
    browseName: text(given.browseName, defaults.browseName),
    label: text(given.label, text(given.displayName, defaults.label)),
    nodeClass,
    attributeId: defaults.attributeId,
    samplingInterval: number(given.samplingInterval, defaults.samplingInterval),
    queueSize: number(given.queueSize, defaults.queueSize),
    discardOldest: typeof given.discardOldest === "boolean" ? given.discardOldest : defaults.discardOldest,
    deadbandType,
    deadbandValue: deadbandType === 0 ? 0 : number(given.deadbandValue, 0),
    timestampsToReturn: number(given.timestampsToReturn, defaults.timestampsToReturn),
    monitoringMode: number(given.monitoringMode, defaults.monitoringMode),
  };
}

function requestedParameters(settings: DataChangeSettings) {
  return {
    samplingInterval: settings.samplingInterval,
    filter: {
      trigger: 1,
      deadbandType: settings.deadbandType,
      deadbandValue: settings.deadbandType === 0 ? 0 : settings.deadbandValue,
    },
    queueSize: settings.queueSize,
    discardOldest: settings.discardOldest,
  };
}

function revisedItem(answer: Answer) {
  return {
    samplingInterval: finite(answer, "samplingInterval"),
    queueSize: finite(answer, "queueSize"),
    discardOldest: answer.discardOldest === true,
  };
}

function createDataChangeOperation(settings: DataChangeSettings, subscription: { resource: number }, handle: number) {
  return {
    operation: "CreateMonitoredItems",
    subscription: subscription.resource,
    monitoredItem: handle,
    timestampsToReturn: settings.timestampsToReturn,
    monitoringMode: settings.monitoringMode,
    itemToMonitor: { nodeId: settings.nodeId, attributeId: settings.attributeId, indexRange: settings.indexRange },
    requestedParameters: requestedParameters(settings),
  };
}

function createdDataChange(settings: DataChangeSettings, subscription: { resource: number }, handle: number, answer: Answer): DataChangeRecord {
  const { subscription: _chosen, ...kept } = settings;
  return {
    ...kept,
    ...revisedItem(answer),
    resource: handle,
    subscription: subscription.resource,
    monitoredItemId: finite(answer, "monitoredItemId"),
  };
}

export async function createDataChange(
  client: MonitoringClient,
  subscription: { resource: number },
  rawSettings: unknown,
  resource?: number,
): Promise<DataChangeRecord> {
  const settings = dataChangeSettingsOf(rawSettings);
  const handle = resource ?? client.allocateResourceHandle();
  const answer = await sendForRecord(client, "Create monitored item", createDataChangeOperation(settings, subscription, handle));
  return createdDataChange(settings, subscription, handle, answer);
}

export interface DataChangeCreation {
  subscription: { resource: number };
  settings: unknown;
  resource: number;
}

/**
 * Creates many items in one bridge message, so that the native side sends them to the server
 * in batches; one outcome per creation, in order.
 */
export async function createDataChanges(
  client: MonitoringClient,
  creations: readonly DataChangeCreation[],
): Promise<PromiseSettledResult<DataChangeRecord>[]> {
  if (creations.length === 0) return [];
  const settings = creations.map((creation) => dataChangeSettingsOf(creation.settings));
  const answers = await client.sendOperations(
    creations.map((creation, index) => createDataChangeOperation(settings[index], creation.subscription, creation.resource)),
  );
  return creations.map((creation, index): PromiseSettledResult<DataChangeRecord> => {
    try {
      const answer = checkedRecord("Create monitored item", answers[index]);
      return { status: "fulfilled", value: createdDataChange(settings[index], creation.subscription, creation.resource, answer) };
    } catch (error) {
      return { status: "rejected", reason: error };
    }
  });
}

export async function modifyDataChange(client: MonitoringClient, item: DataChangeRecord, rawSettings: unknown): Promise<DataChangeRecord> {
  // What cannot change after creation stays the item's own whatever the settings say.
  const settings = dataChangeSettingsOf({
    ...item,
    ...(typeof rawSettings === "object" ? rawSettings : {}),
    nodeId: item.nodeId,
    attributeId: item.attributeId,
    indexRange: item.indexRange,
    nodeClass: item.nodeClass,
    browseName: item.browseName,
  });
  const answer = await sendForRecord(client, "Modify monitored item", {
    operation: "ModifyMonitoredItems",
    subscription: item.subscription,
    monitoredItem: item.resource,
    timestampsToReturn: settings.timestampsToReturn,
    requestedParameters: requestedParameters(settings),
  });
  let revised = revisedItem(answer);
  if (settings.monitoringMode !== item.monitoringMode) {
    const switched = await sendForRecord(client, "Set monitoring mode", {
      operation: "SetMonitoringMode",
      subscription: item.subscription,
      monitoredItem: item.resource,
      monitoringMode: settings.monitoringMode,
    });
    revised = revisedItem(switched);
  }
  return {
    ...item,
    label: settings.label,
    ...revised,
    deadbandType: settings.deadbandType,
    deadbandValue: settings.deadbandValue,
    timestampsToReturn: settings.timestampsToReturn,
    monitoringMode: settings.monitoringMode,
  };
}

export async function deleteDataChange(client: MonitoringClient, item: { resource: number; subscription: number }): Promise<void> {
  await send(client, "Delete monitored item", {
    operation: "DeleteMonitoredItems",
    subscription: item.subscription,
    monitoredItem: item.resource,
  });
}

/** A subscription's stored shape. */
export function storedSubscriptionSettings(record: SubscriptionSettings): SubscriptionSettings {
  return subscriptionSettingsOf(record);
}

/** An item's stored shape: its settings without the server's ids and the value. */
export function storedDataChangeSettings(record: DataChangeRecord): DataChangeSettings {
  return { ...dataChangeSettingsOf(record), subscription: record.subscription };
}
