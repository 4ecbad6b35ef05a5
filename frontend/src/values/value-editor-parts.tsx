// Small building blocks of the value editors: presence checkboxes, frames and groups, the
// DataType field, and the contexts for nesting depth and the registry of loaded types.
import Autocomplete from "@mui/material/Autocomplete";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { createContext, useContext, useMemo, useState, type ReactNode } from "react";
import { nodeSelectionPresets, type NodeSelectionConstraint } from "../shared/node-selection-constraint";
import { NodeIdPickerButton } from "./node-id-widgets";
import { normalizeNodeId } from "../shared/node-id";
import { CollapsibleFrame, Frame } from "../shared/components";
import type { SchemaRegistry, ValueSchema } from "./value-schema";

/** DataType nodes below Structure: the bodies an ExtensionObject can carry. */
export const structureDataTypes: NodeSelectionConstraint = {
  ...nodeSelectionPresets.BaseDataType,
  root: { nodeId: "i=22", browseName: "0:Structure", displayName: "Structure", nodeClass: 64 },
};

/** The selection constraint of NodeId values in the editor below. */
export const NodeIdConstraintContext = createContext<NodeSelectionConstraint | undefined>(undefined);

export const EditorDepthContext = createContext(0);
export const BaseDepthContext = createContext(0);

/** Types loaded while editing, merged over the document's own. */
export const EditorRegistryContext = createContext<{
  registry: SchemaRegistry | undefined;
  addSchemas: (schemas: readonly ValueSchema[]) => void;
}>({ registry: undefined, addSchemas: () => undefined });

export function IncludeField({
  label,
  checked,
  disabled,
  onChange,
  stacked = false,
  checkboxLabel,
  children,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
  stacked?: boolean;
  checkboxLabel?: string;
  children?: ReactNode;
}) {
  const name = checkboxLabel ?? `Include ${label}`;
  return (
    <div className="xq-value-include" data-stacked={String(stacked)}>
      <FormControlLabel
        label={stacked ? label : name}
        disabled={disabled}
        control={
          <Checkbox
            size="small"
            checked={checked}
            onChange={(event) => onChange(event.target.checked)}
            slotProps={{ input: { "aria-label": name } }}
          />
        }
      />
      {checked && <div className="xq-value-include-content">{children}</div>}
    </div>
  );
}

export function ValueFrame({
  title = "Value",
  include,
  what = "DataValue value",
  children,
}: {
  title?: string;
  include?: { checked: boolean; disabled?: boolean; onChange: (checked: boolean) => void };
  what?: string;
  children?: ReactNode;
}) {
  if (!include) {
    return (
      <Frame title={title} density="compact" className="xq-value-frame">
        {children}
      </Frame>
    );
  }
  return (
    <Frame
      density="compact"
      className="xq-value-frame"
      title={
        <FormControlLabel
          label={title}
          disabled={include.disabled}
          control={
            <Checkbox
              size="small"
              checked={include.checked}
              onChange={(event) => include.onChange(event.target.checked)}
              slotProps={{ input: { "aria-label": `Include ${what}` } }}
            />
          }
        />
      }
    >
      {include.checked && children}
    </Frame>
  );
}

/** A plain group at the base depth; deeper, a section that renders once it was opened. */
export function ValueGroup({ label, children }: { label: string; children?: ReactNode }) {
  const depth = useContext(EditorDepthContext);
  const base = useContext(BaseDepthContext);
  if (depth <= base) {
    return (
      <Frame title={label} density="compact" className="xq-value-group" role="group" aria-label={label}>
        {children}
      </Frame>
    );
  }
  return (
    <CollapsibleFrame title={label} defaultExpanded={depth === base + 1} density="compact" className="xq-value-group" role="group" aria-label={label}>
      {children}
    </CollapsibleFrame>
  );
}

export function schemaLabel(schema: ValueSchema): string {
  return `${schema.name} · ${schema.id}`;
}

export function DataTypeField({
  label = "DataType",
  schema,
  candidates,
  readOnly,
  disabled,
  onSelect,
  onSelectDataTypeNode,
  pickerConstraint,
}: {
  label?: string;
  schema: ValueSchema | undefined;
  candidates: readonly ValueSchema[];
  readOnly?: boolean;
  disabled?: boolean;
  onSelect?: (schema: ValueSchema) => void;
  onSelectDataTypeNode?: (nodeId: string) => void;
  /** The hierarchy the node picker offers; the DataTypes below BaseDataType by default. */
  pickerConstraint?: NodeSelectionConstraint;
}) {
  const choice = <DataTypeChoice label={label} schema={schema} candidates={candidates} readOnly={readOnly} disabled={disabled} onSelect={onSelect} />;
  if (readOnly || disabled) return choice;
  if (onSelectDataTypeNode) {
    return (
      <div className="xq-value-data-type">
        {choice}
        <DataTypeNodeButton label={label} hierarchy={pickerConstraint} onSelect={onSelectDataTypeNode} />
      </div>
    );
  }
  if (!onSelect || candidates.length <= 1) return choice;
  const pick = (nodeId: string) => {
    const chosen = candidates.find((candidate) => candidate.id === nodeId);
    if (chosen) onSelect(chosen);
  };
  return (
    <div className="xq-value-data-type">
      {choice}
      <DataTypeNodeButton label={label} hierarchy={pickerConstraint} candidates={candidates} onSelect={pick} />
    </div>
  );
}

// The node picker over the DataType hierarchy; without a handler only the candidates can be
// picked, so the picker offers them by id without browsing.
function DataTypeNodeButton({
  label,
  hierarchy = nodeSelectionPresets.BaseDataType,
  candidates,
  onSelect,
}: {
  label: string;
  hierarchy?: NodeSelectionConstraint;
  candidates?: readonly ValueSchema[];
  onSelect: (nodeId: string) => void;
}) {
  const constraint = useMemo<NodeSelectionConstraint>(
    () =>
      candidates ? { ...hierarchy, allowedNodeIds: candidates.map((candidate) => candidate.id) } : hierarchy,
    [candidates, hierarchy],
  );
  return (
    <NodeIdPickerButton
      label={label}
      value={null}
      constraint={constraint}
      browseEnabled={candidates === undefined}
      onChange={(nodeId) => onSelect(normalizeNodeId(nodeId))}
    />
  );
}

function DataTypeChoice({
  label,
  schema,
  candidates,
  readOnly,
  disabled,
  onSelect,
}: {
  label: string;
  schema: ValueSchema | undefined;
  candidates: readonly ValueSchema[];
  readOnly?: boolean;
  disabled?: boolean;
  onSelect?: (schema: ValueSchema) => void;
}) {
  const chosen = useSteadyChoice(candidates.find((entry) => entry.id === schema?.id));
  if (readOnly || !onSelect || candidates.length <= 1) {
    return (
      <TextField
        size="small"
        label={label}
        value={schema ? schemaLabel(schema) : ""}
        slotProps={{ htmlInput: { readOnly: true, "aria-label": label } }}
        disabled={disabled}
        fullWidth
      />
    );
  }
  return (
    <Autocomplete<ValueSchema, false, true, false>
      size="small"
      options={candidates as ValueSchema[]}
      // A type outside the candidates shows as an empty choice rather than a stale label.
      value={chosen ?? (null as unknown as ValueSchema)}
      getOptionLabel={schemaLabel}
      isOptionEqualToValue={(option, value) => option.id === value.id}
      disabled={disabled}
      disableClearable
      onChange={(_event, next) => {
        if (next) onSelect(next);
      }}
      renderInput={(params) => (
        <TextField {...params} label={label} slotProps={{ ...params.slotProps, htmlInput: { ...params.slotProps.htmlInput, "aria-label": label } }} />
      )}
      fullWidth
    />
  );
}

// The server's types renew the candidates with new objects for the same types. The auto-complete
// takes a new selected object for a new choice and rewrites its text, which would drop what the
// user is typing; so the shown choice keeps its object while its id and label stay the same.
function useSteadyChoice(next: ValueSchema | undefined): ValueSchema | undefined {
  const [kept, setKept] = useState(next);
  const same = kept === next || (kept !== undefined && next !== undefined && kept.id === next.id && schemaLabel(kept) === schemaLabel(next));
  if (!same) setKept(next);
  return same ? kept : next;
}

export function FieldMessage({ message, tone = "error" }: { message?: string; tone?: "error" | "info" }) {
  if (!message) return null;
  return (
    <Typography variant="caption" className="xq-value-message" data-tone={tone} role={tone === "error" ? "alert" : undefined}>
      {message}
    </Typography>
  );
}
