export { FxPane, FxConnectionManagerView, FxDetailsView, FxValueDialog } from "./FxPane";
export type { FxPaneBridge, FxPaneProps } from "./FxPane";
export { findConnectionManagers, fxBrowse, loadConnectionManager, readFxValues } from "./fx-model";
