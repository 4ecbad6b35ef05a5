// Method calls: the signature and typed arguments, the call dialog and its parameter tables.
// Other features use them through this module only.
export { MethodCallDialog, noParentObjectMessage } from "./MethodCallDialog";
export type { MethodCallDialogProps } from "./MethodCallDialog";
export { MethodPanel } from "./MethodPanel";
export type { MethodPanelProps, SignatureLoader } from "./MethodPanel";
export { MethodParameterRow, MethodParameterTable, editableInPlace } from "./MethodParameterTable";
export type { MethodParameter, MethodParameterRowProps, MethodParameterTableProps } from "./MethodParameterTable";
export {
  applyArgumentValue,
  argumentDocument,
  callMethod,
  createArgumentSlots,
  loadMethodSignature,
  methodSignature,
  setOptionalArgumentIncluded,
} from "./method-values";
export type { ArgumentSlot, MethodArgument, MethodCallOutcome, MethodSignature } from "./method-values";
// The call button belongs to the tree view; callers that think of it as part of method calls
// find it here too.
export { MethodCallButton } from "../address-space";
export type { MethodCallButtonProps } from "../address-space";
