// The monitoring controller's requests over one bridge client. The controller keeps the records
// these operations return as they came and hands each one back unchanged, so the records it
// passes in are the operations' own.
import {
  createDataChange,
  createDataChanges,
  createDefaultSubscription,
  createSubscription,
  deleteDataChange,
  deleteSubscription,
  modifyDataChange,
  modifySubscription,
  type DataChangeRecord,
  type MonitoringClient,
  type SubscriptionRecord,
} from "./monitoring";
import type { DataChangeItem, MonitoringRequests, Subscription } from "./monitoring-controller";

export function bridgeMonitoringRequests(client: MonitoringClient): MonitoringRequests {
  const asItem = (record: DataChangeRecord) => record as unknown as DataChangeItem;
  const asSubscription = (record: SubscriptionRecord) => record as unknown as Subscription;
  return {
    allocateResourceHandle: () => client.allocateResourceHandle(),
    createSubscription: async (settings) =>
      asSubscription(await (settings === undefined ? createDefaultSubscription(client) : createSubscription(client, settings))),
    modifySubscription: async (subscription, settings) =>
      asSubscription(await modifySubscription(client, subscription as unknown as SubscriptionRecord, settings)),
    deleteSubscription: (subscription) => deleteSubscription(client, subscription),
    createDataChange: async (subscription, settings, resource) => asItem(await createDataChange(client, subscription, settings, resource)),
    createDataChanges: async (creations) =>
      (await createDataChanges(client, creations)) as unknown as PromiseSettledResult<DataChangeItem>[],
    modifyDataChange: async (item, settings) => asItem(await modifyDataChange(client, item as unknown as DataChangeRecord, settings)),
    deleteDataChange: (item) => deleteDataChange(client, item),
  };
}
