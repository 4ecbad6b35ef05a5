export { PerformancePane } from "./PerformancePane";
export type { PerformancePaneBridge, PerformancePaneProps } from "./PerformancePane";
export { defaultPerformanceSettings, validatePerformanceSettings } from "./performance";
export type { PerformanceNode, PerformanceSettings } from "./performance";
