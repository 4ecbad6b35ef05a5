// The panes and dialogs of other features, loaded on demand in the order the main window shows
// them. Each comes from its feature's index module, so the feature stays its own chunk and the
// props the workbench passes are checked against the component it gets.
import { afterNextPaint } from "../shared/event-loop";
import { lazyPane } from "../shared/lazy-pane";

// The tree alone, without the rest of its feature (the NodeId editors, the namespaces pane, which
// come with the feature's index). The first render waits for it in its pane's boundary, whose
// content the page shows a few hundred milliseconds after the window's first frame at the
// earliest; asked for once that frame is painted, its module is no work of that frame.
export const AddressSpaceTreePane = lazyPane(() =>
  afterNextPaint()
    .then(() => import("../address-space/AddressSpaceTree"))
    .then((feature) => feature.AddressSpaceTree),
);

export const ShortcutsPanel = lazyPane(() => import("../monitoring").then((feature) => feature.ShortcutsPanel));
export const FxPane = lazyPane(() => import("../fx").then((feature) => feature.FxPane));
export const GraphPane = lazyPane(() => import("../graph").then((feature) => feature.GraphPane));
export const MonitoringPane = lazyPane(() => import("../monitoring").then((feature) => feature.MonitoringPane));
export const EventsPane = lazyPane(() => import("../events").then((feature) => feature.EventsPane));
export const HistoryPane = lazyPane(() => import("../history").then((feature) => feature.HistoryPane));
export const PerformancePane = lazyPane(() => import("../performance").then((feature) => feature.PerformancePane));
export const McpPane = lazyPane(() => import("../mcp").then((feature) => feature.McpPane));
export const SettingsPane = lazyPane(() => import("../settings").then((feature) => feature.SettingsPane));
export const ValueEditorPane = lazyPane(() => import("../values").then((feature) => feature.ValueEditorPane));
export const DiscoveryPane = lazyPane(() => import("../discovery").then((feature) => feature.DiscoveryPane));
export const NamespacesPane = lazyPane(() => import("../address-space").then((feature) => feature.NamespacesPane));

export const InformationModelExportDialog = lazyPane(() =>
  import("../model-export").then((feature) => feature.InformationModelExportDialog),
);
export const StartupFlow = lazyPane(() => import("../settings").then((feature) => feature.StartupFlow));
export const ConnectionSettingsDialog = lazyPane(() =>
  import("../connection").then((feature) => feature.ConnectionSettingsDialog),
);
export const AddNodeDialog = lazyPane(() => import("../node-management").then((feature) => feature.AddNodeDialog));
export const AddReferenceDialog = lazyPane(() => import("../node-management").then((feature) => feature.AddReferenceDialog));
export const DeleteNodeDialog = lazyPane(() => import("../node-management").then((feature) => feature.DeleteNodeDialog));
export const DeleteReferenceDialog = lazyPane(() =>
  import("../node-management").then((feature) => feature.DeleteReferenceDialog),
);
export const MethodCallDialog = lazyPane(() => import("../methods").then((feature) => feature.MethodCallDialog));
export const AttributeDialog = lazyPane(() => import("../attributes").then((feature) => feature.AttributeDialog));
export const MethodPanel = lazyPane(() => import("../methods").then((feature) => feature.MethodPanel));
