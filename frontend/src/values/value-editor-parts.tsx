// Small building blocks of the value editors: presence checkboxes, frames and groups, the
// DataType field, and the contexts for nesting depth and the registry of loaded types.
import Autocomplete from "@mui/material/Autocomplete";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import Button from "@mui/material/Button";
import { createContext, useContext, useState, type ReactNode } from "react";
import { CollapsibleFrame, Frame, StandardDialog } from "../shared/components";
import { isNodeIdText, type SchemaRegistry, type ValueSchema } from "./typed-value";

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
}: {
  label?: string;
  schema: ValueSchema | undefined;
  candidates: readonly ValueSchema[];
  readOnly?: boolean;
  disabled?: boolean;
  onSelect?: (schema: ValueSchema) => void;
  onSelectDataTypeNode?: (nodeId: string) => void;
}) {
  const choice = <DataTypeChoice label={label} schema={schema} candidates={candidates} readOnly={readOnly} disabled={disabled} onSelect={onSelect} />;
  if (readOnly || disabled || !onSelectDataTypeNode) return choice;
  return (
    <div className="xq-value-data-type">
      {choice}
      <DataTypeNodeButton label={label} onSelect={onSelectDataTypeNode} />
    </div>
  );
}

// Until the address-space node picker is available to this feature, a DataType node is named
// by its NodeId text.
function DataTypeNodeButton({ label, onSelect }: { label: string; onSelect: (nodeId: string) => void }) {
  const [text, setText] = useState<string | undefined>(undefined);
  const valid = text !== undefined && isNodeIdText(text.trim());
  return (
    <>
      <Button size="small" variant="outlined" onClick={() => setText("")}>
        {`Select ${label}`}
      </Button>
      {text !== undefined && (
        <StandardDialog
          open
          title={`Select ${label}`}
          applyLabel="Select"
          applyDisabled={!valid}
          onClose={() => setText(undefined)}
          onApply={() => {
            onSelect(text.trim());
            setText(undefined);
          }}
        >
          <TextField
            size="small"
            fullWidth
            autoFocus
            label="DataType NodeId"
            value={text}
            error={text !== "" && !valid}
            helperText={text !== "" && !valid ? "Expected an OPC UA NodeId" : undefined}
            slotProps={{ htmlInput: { className: "xq-mono", spellCheck: false, "aria-label": "DataType NodeId" } }}
            onChange={(event) => setText(event.target.value)}
          />
        </StandardDialog>
      )}
    </>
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
      value={candidates.find((entry) => entry.id === schema?.id) ?? (null as unknown as ValueSchema)}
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

export function FieldMessage({ message, tone = "error" }: { message?: string; tone?: "error" | "info" }) {
  if (!message) return null;
  return (
    <Typography variant="caption" className="xq-value-message" data-tone={tone} role={tone === "error" ? "alert" : undefined}>
      {message}
    </Typography>
  );
}
