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
