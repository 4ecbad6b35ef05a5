export { McpPane } from "./McpPane";
export type { McpPaneBridge, McpPaneProps, McpSettingsAccess, McpSettingsPatch } from "./McpPane";
