export { Workbench, type WorkbenchProps } from "./Workbench";
export type { SettingsAccess } from "./workbench-services";
export {
  applyEndpointToSecurity,
  bestEndpoint,
  equalSecurity,
  parseLocation,
  sameEndpointSecurity,
  usableUserTokens,
} from "../shared/location";
