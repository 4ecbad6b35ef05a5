// The values feature without its editors: the typed value model (reading, checking, writing and
// summarising a value) and the slot the NodeId pickers are registered in. A module that draws
// no value editor, such as the main window's first screen or another feature's model, imports
// this module instead of the index, so that the editors stay out of the chunk it is loaded in.
export * from "./typed-value";
export * from "./typed-value-requests";
export * from "./value-schema";
export * from "./value-text";
export * from "./integer-semantic";
export * from "./value-display";
export { registerNodeIdWidgets } from "./node-id-widgets";
export type {
  NamespaceFieldProps,
  NodeBrowsingProviderProps,
  NodeIdBrowserProps,
  NodeIdFieldProps,
  NodeIdPickerButtonProps,
  NodeIdWidgets,
} from "./node-id-widgets";
