export * from "./connection-controller";
export * from "./connection-form";
export * from "./connection-actions";
export { ConnectionSettingsDialog, type ConnectionSettingsDialogProps, type ConnectionSubmitOptions } from "./ConnectionSettingsDialog";
