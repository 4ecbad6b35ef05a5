export * from "./application-settings";
export * from "./connection-profiles";
export { SettingsPane } from "./SettingsPane";
export { StartupFlow } from "./StartupFlow";
