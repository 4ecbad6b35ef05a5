export { ConnectionController, CredentialError } from "./connection-controller";
export type { ControllerView, ControllerUpdate, PasswordOptions, PendingLocation } from "./connection-controller";
