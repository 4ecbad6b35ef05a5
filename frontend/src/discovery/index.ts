export * from "./discovery";
export { DiscoveryPane } from "./DiscoveryPane";
