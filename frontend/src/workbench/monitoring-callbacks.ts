// What the monitoring panes call to change subscriptions and monitored items: the monitoring
// feature's controller of the main window behind one outcome report per change.
import type { ItemRefusal, DataChangeSettings as MonitorSettings, MonitoringController } from "../monitoring";
import { operationErrorMessage, reportOperationError, showOperationFeedback } from "../shared/operation-feedback";
import type { WorkbenchServices } from "./workbench-services";
import type { MonitorTarget } from "./workbench-requests";

// Every monitoring change from a pane reports its outcome the same way.
export function monitoringCallbacks(services: WorkbenchServices) {
  const run = async <T,>(
    action: string,
    work: (monitoring: MonitoringController) => Promise<T>,
    success?: string,
  ): Promise<T | undefined> => {
    try {
      const result = await work((await services.loadMonitoring()).monitoring);
      if (success) showOperationFeedback(success, undefined, "success");
      return result;
    } catch (error) {
      reportOperationError(action, error);
      return undefined;
    }
  };
  // The item dialog waits for these: a refusal is reported as any other and also answered to
  // the dialog, which shows it where the user mends the settings.
  const answer = async (action: string, work: (monitoring: MonitoringController) => Promise<boolean>): Promise<boolean | ItemRefusal> => {
    try {
      return await work((await services.loadMonitoring()).monitoring);
    } catch (error) {
      reportOperationError(action, error);
      return { refused: operationErrorMessage(error) };
    }
  };
  return {
    onAddSubscription: (settings?: unknown) =>
      run("Add subscription", (monitoring) => monitoring.addSubscription(settings), "Subscription added"),
    onModifySubscription: (resource: number, settings: unknown) =>
      run("Modify subscription", (monitoring) => monitoring.modifySubscription(resource, settings), "Subscription modified"),
    onRemoveSubscription: (resource?: number) =>
      run("Remove subscription", (monitoring) => monitoring.removeSubscription(resource), "Subscription removed"),
    onAddDataChange: (settings: MonitorSettings) =>
      answer("Add monitored item", (monitoring) => monitoring.addDataChange({ ...settings })),
    onModifyDataChange: (resource: number, settings: unknown) =>
      answer("Modify monitored item", (monitoring) => monitoring.modifyDataChange(resource, settings)),
    onRemoveDataChange: (resource?: number) =>
      run("Remove monitored item", (monitoring) => monitoring.removeDataChange(resource), "Monitored item removed"),
    onDefaultSubscription: (resource: number) => services.monitoring?.setDefaultSubscription(resource),
    onDropDataChange: (node: MonitorTarget) => run("Add monitored item", (monitoring) => monitoring.addDataChangeForNode(node)),
    ensureSubscription: async (resource?: number) => (await services.loadMonitoring()).monitoring.ensureSubscription(resource),
  };
}
