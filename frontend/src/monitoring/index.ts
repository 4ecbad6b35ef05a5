// The monitoring feature: the main window's monitoring controller and the requests it sends,
// the data-change pane with its dialogs, and the node shortcuts with their store, table and
// trends. Other features and the workbench use it through this module only.
export {
  chooseDefaultSubscription,
  createDataChange,
  createDataChanges,
  createDefaultSubscription,
  createSubscription,
  dataChangeSettingsOf,
  defaultSubscriptionSettings,
  deleteDataChange,
  deleteSubscription,
  modifyDataChange,
  modifySubscription,
  newItemSettings,
  storedDataChangeSettings,
  storedSubscriptionSettings,
} from "./monitoring";
export type { DataChangeRecord, DataChangeSettings, MonitoredNodeSummary, SubscriptionRecord, SubscriptionSettings } from "./monitoring";
export { MonitoringPane } from "./MonitoringPane";
export type { StaleMark } from "./value-rows";
export type { ItemRefusal, MonitoringPaneProps, MonitorCreateRequest } from "./MonitoringPane";
export { SubscriptionSelect } from "./SubscriptionSelect";
export { MonitoringEmptyState } from "./MonitoringEmptyState";
export { ShortcutsPanel } from "./ShortcutsPanel";
export type { ShortcutsPanelProps, ShortcutPanelRow } from "./ShortcutsPanel";
export { TrendBuffer, createTrendBuffer, recordDataValue, sparklinePath, trendSnapshotOf } from "./shortcut-trends";
export type { ShortcutTrend, TrendSnapshot } from "./shortcut-trends";
export { MonitoringController } from "./monitoring-controller";
export type {
  DataChangeFailure,
  DataChangeItem,
  MonitoredItemSettings,
  MonitoredNode,
  MonitoringView,
  Subscription,
} from "./monitoring-controller";
export { bridgeMonitoringRequests } from "./monitoring-requests";
export { ShortcutStore } from "./shortcut-store";
export type { ShortcutRow, ShortcutSnapshot } from "./shortcut-store";
