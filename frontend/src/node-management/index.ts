// The address-space edits: add and delete nodes and references. Other features use them
// through this module only.
export { AddNodeDialog } from "./AddNodeDialog";
export type { AddNodeDialogProps } from "./AddNodeDialog";
export { AddReferenceDialog } from "./AddReferenceDialog";
export type { AddReferenceDialogProps } from "./AddReferenceDialog";
export { DeleteNodeDialog } from "./DeleteNodeDialog";
export type { DeleteNodeDialogProps } from "./DeleteNodeDialog";
export { DeleteReferenceDialog } from "./DeleteReferenceDialog";
export type { DeleteReferenceDialogProps } from "./DeleteReferenceDialog";
export {
  prepareNodeAttributes,
  submitAddNode,
  submitAddReference,
  submitDeleteNode,
  submitDeleteReference,
} from "./node-management";
