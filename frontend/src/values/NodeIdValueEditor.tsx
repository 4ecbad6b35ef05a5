import { useContext } from "react";
import { NodeIdBrowser, NodeIdField } from "./node-id-widgets";
import { NodeIdConstraintContext } from "./value-editor-parts";

// Inside structures a NodeId is a field with a picker button; the value itself gets the whole
// editor with the tree of the connected server above it.
export function NodeIdValueEditor({
  label,
  value,
  expanded,
  readOnly,
  nested,
  onChange,
}: {
  label: string;
  value: string | null;
  expanded: boolean;
  readOnly?: boolean;
  nested: boolean;
  onChange: (value: string | null) => void;
}) {
  const constraint = useContext(NodeIdConstraintContext);
  if (nested) {
    return (
      <NodeIdField
        label={label}
        value={value}
        expanded={expanded}
        constraint={constraint}
        disabled={readOnly}
        allowEmpty={value === null}
        onChange={onChange}
      />
    );
  }
  return <NodeIdBrowser value={value} expanded={expanded} constraint={constraint} readOnly={readOnly} onChange={onChange} />;
}
