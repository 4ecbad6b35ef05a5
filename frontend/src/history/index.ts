export { HistoryPane } from "./HistoryPane";
export type { HistoryPaneBridge, HistoryPaneNode, HistoryPaneProps } from "./HistoryPane";
