// The slot through which the value editors show NodeId and namespace pickers. The pickers browse
// the server and belong to the address-space feature; each window that draws value editors
// registers them once at start-up, so the editors need not know where they come from.
import type { ComponentType, ReactNode } from "react";
import type { NodeSelectionConstraint } from "../shared/node-selection-constraint";

export interface NodeIdBrowserProps {
  value: string | null;
  readOnly?: boolean;
  constraint?: NodeSelectionConstraint;
  expanded?: boolean;
  browseEnabled?: boolean;
  onChange?: (value: string) => void;
}

export interface NodeIdPickerButtonProps {
  label: string;
  value: string | null;
  constraint?: NodeSelectionConstraint;
  disabled?: boolean;
  expanded?: boolean;
  browseEnabled?: boolean;
  onChange: (value: string) => void;
}

export interface NodeIdFieldProps {
  label: string;
  info?: ReactNode;
  value: string | null;
  onChange: (value: string | null) => void;
  constraint?: NodeSelectionConstraint;
  disabled?: boolean;
  allowEmpty?: boolean;
  emptyLabel?: string;
  expanded?: boolean;
  browseEnabled?: boolean;
  externalLabel?: boolean;
  id?: string;
}

export interface NamespaceFieldProps {
  value: number;
  onChange: (index: number) => void;
  disabled?: boolean;
  label?: string;
}

export interface NodeBrowsingProviderProps {
  enabled: boolean;
  children?: ReactNode;
}

export interface NodeIdWidgets {
  NodeIdField: ComponentType<NodeIdFieldProps>;
  NodeIdBrowser: ComponentType<NodeIdBrowserProps>;
  NodeIdPickerButton: ComponentType<NodeIdPickerButtonProps>;
  NamespaceField: ComponentType<NamespaceFieldProps>;
  NodeBrowsingProvider: ComponentType<NodeBrowsingProviderProps>;
}

let registered: NodeIdWidgets | undefined;

export function registerNodeIdWidgets(widgets: NodeIdWidgets): void {
  registered = widgets;
}

function missing(): never {
  throw new Error("The NodeId pickers were not registered for this window");
}

// Each stands in for the registered widget of its name. A window that draws a value editor
// without having registered the pickers fails loudly instead of dropping the field.
export function NodeIdField(props: NodeIdFieldProps) {
  const Widget = registered?.NodeIdField ?? missing();
  return <Widget {...props} />;
}

export function NodeIdBrowser(props: NodeIdBrowserProps) {
  const Widget = registered?.NodeIdBrowser ?? missing();
  return <Widget {...props} />;
}

export function NodeIdPickerButton(props: NodeIdPickerButtonProps) {
  const Widget = registered?.NodeIdPickerButton ?? missing();
  return <Widget {...props} />;
}

export function NamespaceField(props: NamespaceFieldProps) {
  const Widget = registered?.NamespaceField ?? missing();
  return <Widget {...props} />;
}

export function NodeBrowsingProvider(props: NodeBrowsingProviderProps) {
  const Widget = registered?.NodeBrowsingProvider ?? missing();
  return <Widget {...props} />;
}
