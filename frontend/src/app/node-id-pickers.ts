// Hands the address-space feature's NodeId and namespace pickers to the value editors. Every
// window that draws value editors calls this before its first render.
import { NamespaceField, NodeBrowsingProvider, NodeIdBrowser, NodeIdField, NodeIdPickerButton } from "../address-space";
import { registerNodeIdWidgets } from "../values";

export function registerNodeIdPickers(): void {
  registerNodeIdWidgets({ NodeIdField, NodeIdBrowser, NodeIdPickerButton, NamespaceField, NodeBrowsingProvider });
}
