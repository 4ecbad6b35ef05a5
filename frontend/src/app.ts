// The one script the document names. Each view's bootstrap is loaded by its own dynamic import
// so that it is a chunk of its own, the one the native side preloads for the window's view with
// the modules it imports. The bridge client and the settings module come with this script: every
// view reads its settings before it mounts, and with them here the request leaves as the page
// starts, so that the native side's answer (on a first start, a settings file written and
// synced) comes while the view's modules are still parsed rather than after the client's own
// chunk has waited its turn behind them.
import { startApplication, type BootstrapName, type ViewBootstrap } from "./app/startup";
import * as bridgeClient from "./bridge/client";
import * as applicationSettings from "./settings/application-settings";

const bootstraps: Record<BootstrapName, () => Promise<ViewBootstrap>> = {
  "bootstrap-main": () => import("./bootstrap/bootstrap-main"),
  "bootstrap-datachange": () => import("./bootstrap/bootstrap-datachange"),
  "bootstrap-event-history": () => import("./bootstrap/bootstrap-event-history"),
  "bootstrap-log": () => import("./bootstrap/bootstrap-log"),
  "bootstrap-node-shortcuts": () => import("./bootstrap/bootstrap-node-shortcuts"),
  "bootstrap-simulation": () => import("./bootstrap/bootstrap-simulation"),
};

void startApplication({
  loadBridgeClient: () => Promise.resolve(bridgeClient),
  loadApplicationSettings: () => Promise.resolve(applicationSettings),
  loadBootstrap: (name) => bootstraps[name](),
  reportPreferencesFailure: async (error) => {
    const { reportOperationError } = await import("./shared/operation-feedback");
    reportOperationError("Load preferences", error);
  },
});
