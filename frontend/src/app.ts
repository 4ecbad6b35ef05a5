// The one script the document names. Each view's bootstrap is loaded by its own dynamic import
// so that it is a chunk of its own, the one the native side preloads for the window's view with
// the modules it imports.
import { startApplication, type BootstrapName, type ViewBootstrap } from "./app/startup";

const bootstraps: Record<BootstrapName, () => Promise<ViewBootstrap>> = {
  "bootstrap-main": () => import("./bootstrap/bootstrap-main"),
  "bootstrap-datachange": () => import("./bootstrap/bootstrap-datachange"),
  "bootstrap-event-history": () => import("./bootstrap/bootstrap-event-history"),
  "bootstrap-log": () => import("./bootstrap/bootstrap-log"),
  "bootstrap-node-shortcuts": () => import("./bootstrap/bootstrap-node-shortcuts"),
  "bootstrap-simulation": () => import("./bootstrap/bootstrap-simulation"),
};

void startApplication({
  loadBridgeClient: () => import("./bridge/client"),
  loadApplicationSettings: () => import("./settings/application-settings"),
  loadBootstrap: (name) => bootstraps[name](),
  reportPreferencesFailure: async (error) => {
    const { reportOperationError } = await import("./shared/operation-feedback");
    reportOperationError("Load preferences", error);
  },
});
