// The panes and dialogs of other features, loaded on demand in the order the main window shows
// them. A pane whose feature is missing from the build renders an empty pane; a missing dialog
// renders nothing.
import type { ComponentType } from "react";
import { lazyPane } from "../app/lazy-pane";
import { EmptyPane } from "./EmptyPane";
import { findExport } from "./feature-modules";

type AnyProps = Record<string, unknown>;

function featurePane(name: string, label: string) {
  return lazyPane<AnyProps>(async () => {
    const found = await findExport<ComponentType<AnyProps>>(name);
    return found ?? (() => <EmptyPane label={label} />);
  });
}

function featureDialog(name: string) {
  return lazyPane<AnyProps>(async () => (await findExport<ComponentType<AnyProps>>(name)) ?? (() => null));
}

export const AddressSpaceTreePane = featurePane("AddressSpaceTree", "Address space");
export const ShortcutsPanel = featurePane("ShortcutsPanel", "Node Shortcuts");
export const FxPane = featurePane("FxPane", "FX");
export const GraphPane = featurePane("GraphPane", "Graph");
export const MonitoringPane = featurePane("MonitoringPane", "Monitoring");
export const EventsPane = featurePane("EventsPane", "Events");
export const HistoryPane = featurePane("HistoryPane", "History");
export const PerformancePane = featurePane("PerformancePane", "Performance");
export const McpPane = featurePane("McpPane", "AI/MCP");
export const SettingsPane = featurePane("SettingsPane", "Settings");
export const ValueEditorPane = featurePane("ValueEditorPane", "Value Editor");
export const DiscoveryPane = featurePane("DiscoveryPane", "Discovery");
export const NamespacesPane = featurePane("NamespacesPane", "Namespaces");

export const InformationModelExportDialog = featureDialog("InformationModelExportDialog");
export const StartupFlow = featureDialog("StartupFlow");
export const ConnectionSettingsDialog = featureDialog("ConnectionSettingsDialog");
export const AddNodeDialog = featureDialog("AddNodeDialog");
export const AddReferenceDialog = featureDialog("AddReferenceDialog");
export const DeleteNodeDialog = featureDialog("DeleteNodeDialog");
export const DeleteReferenceDialog = featureDialog("DeleteReferenceDialog");
export const MethodCallDialog = featureDialog("MethodCallDialog");
