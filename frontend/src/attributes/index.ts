// The attribute dialog: one attribute of the selected node viewed and written as its typed
// document, with the rules of what may be written. Other features and the workbench use it
// through this module only.
export { AttributeDialog } from "./AttributeDialog";
export type { AttributeDialogProps, TypedAttributeEntry } from "./AttributeDialog";
