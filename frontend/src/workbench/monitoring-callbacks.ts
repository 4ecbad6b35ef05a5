// What the monitoring panes call to change subscriptions and monitored items: the workbench's
// monitoring controller behind one outcome report per change.
import type { DataChangeSettings as MonitorSettings } from "../monitoring";
import { reportOperationError, showOperationFeedback } from "../shared/operation-feedback";
import { subscriptionGoneMessage } from "./monitoring-controller";
import type { WorkbenchServices } from "./workbench-services";
import type { MonitorTarget } from "./workbench-requests";

// Every monitoring change from a pane reports its outcome the same way.
export function monitoringCallbacks(services: WorkbenchServices) {
  const { monitoring } = services;
  const run = async <T,>(action: string, work: () => Promise<T>, success?: string): Promise<T | undefined> => {
    try {
      const result = await work();
      if (success) showOperationFeedback(success, undefined, "success");
      return result;
    } catch (error) {
      reportOperationError(action, error);
      return undefined;
    }
  };
  return {
    onAddSubscription: (settings?: unknown) => run("Add subscription", () => monitoring.addSubscription(settings), "Subscription added"),
    onModifySubscription: (resource: number, settings: unknown) =>
      run("Modify subscription", () => monitoring.modifySubscription(resource, settings), "Subscription modified"),
    onRemoveSubscription: (resource?: number) =>
      run("Remove subscription", () => monitoring.removeSubscription(resource), "Subscription removed"),
    onAddDataChange: (settings: MonitorSettings) => run("Add monitored item", () => monitoring.addDataChange({ ...settings })),
    onModifyDataChange: (resource: number, settings: unknown) =>
      run("Modify monitored item", () => monitoring.modifyDataChange(resource, settings)),
    onRemoveDataChange: (resource?: number) =>
      run("Remove monitored item", () => monitoring.removeDataChange(resource), "Monitored item removed"),
    onDefaultSubscription: (resource: number) => monitoring.setDefaultSubscription(resource),
    onDropDataChange: (node: MonitorTarget) => run("Add monitored item", () => monitoring.addDataChangeForNode(node)),
    ensureSubscription: (resource?: number) => ensureSubscription(services, resource),
  };
}

export const subscriptionNotCreatedMessage = "Could not create a default subscription";

async function ensureSubscription(services: WorkbenchServices, resource?: number) {
  const state = services.store.get();
  if (resource !== undefined) {
    const given = state.subscriptions.find((entry) => entry.resource === resource);
    if (!given) throw new Error(subscriptionGoneMessage);
    return given;
  }
  const existing =
    state.subscriptions.find((entry) => entry.resource === state.defaultSubscription) ?? state.subscriptions[0];
  if (existing) return existing;
  const created = await services.monitoring.addSubscription();
  if (!created) throw new Error(subscriptionNotCreatedMessage);
  return created;
}

