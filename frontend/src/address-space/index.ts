export { DeployedCodeOutlined, NodeClassIcon } from "./NodeClassIcon";
export type { NodeClassIconProps } from "./NodeClassIcon";
export { NamespaceArrayProvider, useNamespaceArray } from "./namespace-array";
export type { NamespaceArraySource } from "./namespace-array";
export { NamespaceField } from "./NamespaceField";
export {
  namespaceColorPalette,
  namespaceRowColors,
  nodeNamespaceColor,
  standardNamespace,
  withStandardNamespaceColor,
} from "./namespace-colors";
export type { NamespaceColorRule, NamespaceEntry, RowColors } from "./namespace-colors";
export { decodeNodeDrag, encodeNodeDrag, nodeDragPayloadOf, nodeDragType } from "./node-drag";
export type { NodeDragPayload } from "./node-drag";
export { useNodeDropTarget, type NodeDropTarget } from "./useNodeDropTarget";
export {
  centredScrollTop,
  childrenFromReferences,
  createRootTree,
  findTreeNode,
  isFolderNode,
  makeTreeNode,
  normalizeReference,
  pathToNode,
  treeKeyAction,
  treeRowHeight,
  treeWindow,
  visibleTreeRows,
} from "./address-space-tree";
export type { ReferenceRecord, TreeKey, TreeKeyAction, TreeNode, TreeRow, TreeWindow } from "./address-space-tree";
export { AddressSpaceTree, MethodCallButton } from "./AddressSpaceTree";
export type { AddressSpaceTreeProps, MethodCallButtonProps, TreeNodeTarget } from "./AddressSpaceTree";
export {
  browseForward,
  browseInverse,
  browseReferences,
  collapseNode,
  constraintAllows,
  defaultPickerRoot,
  expandNode,
  isLocalReference,
  locateNode,
  nodeSelectionPresets,
  validateNodeSelection,
} from "./node-selection";
export type { ConstraintRoot, NodeSelectionConstraint, OperationSender } from "./node-selection";
export { composeNodeId, isRemoteNodeIdText, isValidNodeIdText, parseNodeIdParts } from "./node-id-text";
export type { NodeIdParts } from "./node-id-text";
export {
  NodeBrowsingContext,
  NodeBrowsingProvider,
  NodeIdBrowser,
  NodeIdEditor,
  NodeIdField,
  NodeIdPickerButton,
  NodePickerTree,
} from "./NodeIdEditor";
export type { NodeIdBrowserProps, NodeIdEditorProps, NodeIdFieldProps, NodeIdPickerButtonProps, NodePickerTreeProps } from "./NodeIdEditor";
export { attributeName, attributesForNodeClass, readAttributes } from "./node-attributes";
export {
  attributeDisplayText,
  attributeRows,
  dataTypeName,
  newRolePermission,
  nodeClassName,
  nodeDataType,
  permissionsSemantic,
  readReferenceTypeNames,
  readRoleNames,
  referenceRows,
  rolePermissionEntries,
  setRolePermissionPermissions,
  setRolePermissionRoleId,
  splitCamelCase,
  valueStatusRows,
  wellKnownRoleName,
} from "./node-details";
export type { AttributeRow, ReferenceTypeNames, RolePermissionEntry, TypedAttributeState } from "./node-details";
export { NamespaceCache, namespaceArrayNodeId } from "./namespace-model";
export type { NamespaceCacheEntry, NamespaceDetails, NamespaceProperty } from "./namespace-model";
export { NamespacesPane } from "./NamespacesPane";
export type { NamespacesPaneProps } from "./NamespacesPane";
export { TreeSettingsDialog } from "./TreeSettingsDialog";
export { RolePermissionsEditor } from "./RolePermissionsEditor";
