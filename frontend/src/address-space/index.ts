export {
  ConnectionArea,
  DeployedCodeOutlined,
  DisconnectedOverlay,
  NamespaceArrayProvider,
  NamespaceField,
  NodeClassIcon,
  namespaceColorPalette,
  namespaceRowColors,
  nodeNamespaceColor,
  standardNamespace,
  withStandardNamespaceColor,
} from "./NodeClassIcon";
export type {
  NamespaceArraySource,
  NamespaceColorRule,
  NamespaceEntry,
  NamespaceFieldProps,
  NodeClassIconProps,
  RowColors,
} from "./NodeClassIcon";
export { decodeNodeDrag, encodeNodeDrag, nodeDragType } from "./node-drag";
export type { NodeDragPayload } from "./node-drag";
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
