export * from "./connection-controller";
export * from "./connection-form";
export * from "./connection-actions";
export * from "./connection-flow";
export type * from "./connection-slice";
export { ConnectionSettingsDialog, type ConnectionSettingsDialogProps, type ConnectionSubmitOptions } from "./ConnectionSettingsDialog";
