export * from "./LogPane";
export * from "./log-history";
export * from "./log-filters";
