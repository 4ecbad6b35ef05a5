// The arguments of a method as a small table: name, data type and value per row, small values
// edited in place, the others in a details dialog of the table.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import IconButton from "@mui/material/IconButton";
import Typography from "@mui/material/Typography";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import TuneIcon from "@mui/icons-material/Tune";
import { useMemo, useState } from "react";
import { deepCopyWithNumberTexts, numberText, removeNumberText, setNumberText, valueJsonTransport } from "../bridge/value-json-transport";
import { StandardDialog, useDraftError, Tooltip } from "../shared/components";
import {
  DataTypeField,
  ScalarValueEditor,
  TypedValueEditor,
  arrayAllowed,
  changeDataType,
  compactValueText,
  dataTypeCandidates,
  effectiveSchema,
  semanticOfSchema,
  useNativeNumberTexts,
  validateTypedValue,
  type JsonObject,
  type TypedValueDocument,
  type ValueSchema,
  type ValueSlot,
} from "../values";

export interface MethodParameter {
  document: TypedValueDocument;
  name: string;
  description?: string;
  optional?: boolean;
  omitted?: boolean;
  error?: string;
}

export interface MethodParameterTableProps {
  label: string;
  parameters: readonly MethodParameter[];
  readOnly?: boolean;
  disabled?: boolean;
  onChange?: (index: number, document: TypedValueDocument) => void;
  onInclude?: (index: number, include: boolean) => void;
}

/** Small scalars are edited in the row itself; arrays, structures and long texts are not. */
export function editableInPlace(slot: ValueSlot): boolean {
  const { schema, semantic, value } = slot;
  if (!schema?.complete || value === null || value === undefined || Array.isArray(value)) return false;
  if (semantic?.kind === "optionSet") return false;
  if (schema.kind === "number" || schema.kind === "boolean" || schema.kind === "enum" || semantic?.kind === "enumeration") {
    return typeof value !== "object";
  }
  return typeof value === "string" && value.length <= 160 && !/[\r\n]/.test(value);
}

const schemaLabel = (schema: ValueSchema) => `${schema.name} · ${schema.id}`;

function withValue(document: TypedValueDocument, value: JsonObject): TypedValueDocument {
  return { ...document, value, valueJson: valueJsonTransport(value) };
}

export function MethodParameterTable({ label, parameters, readOnly = false, disabled = false, onChange, onInclude }: MethodParameterTableProps) {
  const [details, setDetails] = useState<{ index: number; document: TypedValueDocument } | undefined>(undefined);
  const open = (index: number) => setDetails({ index, document: parameters[index].document });
  const viewing = details !== undefined && (readOnly || !details.document.writable);
  const detailsName = details ? parameters[details.index]?.name ?? "" : "";
  const detailsValid = details !== undefined && (viewing || validateTypedValue(details.document).valid);
  return (
    <>
      <Box
        component="table"
        className="xq-method-parameters"
        aria-label={label}
        sx={{
          tableLayout: "fixed",
          minWidth: 600,
          width: "100%",
          borderCollapse: "collapse",
          "& th, & td": { px: 1, py: 0.5, textAlign: "left", verticalAlign: "middle", borderBottom: 1, borderColor: "divider" },
          "& thead th": { typography: "subtitle2", color: "text.secondary" },
          "& tbody th": { fontWeight: "normal" },
        }}
      >
        <thead>
          <tr>
            <th scope="col" style={{ width: "22%" }}>
              Parameter
            </th>
            <th scope="col" style={{ width: "32%" }}>
              DataType
            </th>
            <th scope="col">Value</th>
          </tr>
        </thead>
        <tbody>
          {parameters.map((parameter, index) => (
            <MethodParameterRow
              key={index}
              {...parameter}
              readOnly={readOnly}
              disabled={disabled}
              onChange={(document) => onChange?.(index, document)}
              onInclude={(include) => onInclude?.(index, include)}
              onOpenDetails={() => open(index)}
            />
          ))}
        </tbody>
      </Box>
      {details ? (
        <StandardDialog
          open
          title={(viewing ? "View " : "Edit ") + detailsName}
          maxWidth="md"
          fullWidth
          showCancel={!viewing}
          applyLabel={viewing ? "Close" : "Apply"}
          applyDisabled={!detailsValid}
          onClose={() => setDetails(undefined)}
          onApply={() => {
            if (!viewing) onChange?.(details.index, details.document);
            setDetails(undefined);
          }}
        >
          <TypedValueEditor
            document={details.document}
            readOnly={viewing}
            onChange={(value, runtimeDataTypeId, registry) =>
              setDetails((current) => {
                if (!current) return current;
                const document = withValue(current.document, value);
                if (runtimeDataTypeId) document.runtimeDataTypeId = runtimeDataTypeId;
                if (registry) {
                  document.schemasById = new Map(registry);
                  document.schemas = [...registry.values()];
                }
                return { ...current, document };
              })
            }
          />
        </StandardDialog>
      ) : null}
    </>
  );
}

export interface MethodParameterRowProps extends MethodParameter {
  readOnly: boolean;
  disabled: boolean;
  onChange: (document: TypedValueDocument) => void;
  onInclude: (include: boolean) => void;
  onOpenDetails: () => void;
}

export function MethodParameterRow({
  document,
  name,
  description,
  optional = false,
  omitted = false,
  error,
  readOnly,
  disabled,
  onChange,
  onInclude,
  onOpenDetails,
}: MethodParameterRowProps) {
  const value = document.value;
  useNativeNumberTexts(document, value, (next) => onChange(withValue(document, next)));
  const schema = effectiveSchema(document);
  const slot: ValueSlot = {
    value: value.Value,
    schema,
    semantic: document.integerSemantic ?? semanticOfSchema(schema),
    registry: document.schemasById,
    nativeText: typeof value.Value === "number" ? numberText(value, "Value") : undefined,
    dimensions: Array.isArray(value.Dimensions) ? (value.Dimensions as number[]) : undefined,
  };
  const editable = !readOnly && document.writable;
  const rowDisabled = disabled || omitted;
  const validation = useMemo(() => (editable && !omitted ? validateTypedValue(document) : undefined), [editable, omitted, document]);
  useDraftError(validation && !validation.valid ? name + ": " + validation.errors.join(" · ") : undefined);
  const candidates = useMemo(() => dataTypeCandidates(document), [document]);
  const inPlace = editableInPlace(slot);

  const setScalar = (payload: unknown, text?: string) => {
    const next = deepCopyWithNumberTexts(value);
    next.Value = payload;
    removeNumberText(next, "Value");
    if (text !== undefined && typeof payload === "number") {
      try {
        setNumberText(next, "Value", text);
      } catch {
        // A text that does not match the number is not kept.
      }
    }
    onChange(withValue(document, next));
  };
  const selectType = (chosen: ValueSchema) =>
    onChange({ ...withValue(document, changeDataType(document, value, chosen)), runtimeDataTypeId: chosen.id });

  let valueCell;
  if (omitted) {
    valueCell = (
      <Typography variant="body2" color="text.secondary">
        Omitted
      </Typography>
    );
  } else if (inPlace && editable && schema) {
    valueCell = (
      <div style={{ display: "flex", alignItems: "center", gap: 4, minWidth: 0 }}>
        <div style={{ flex: "1 1 auto", minWidth: 0 }}>
          <ScalarValueEditor
            label="Value"
            hideLabel
            schema={schema}
            semantic={slot.semantic}
            value={slot.value}
            nativeText={slot.nativeText}
            readOnly={disabled}
            onChange={setScalar}
          />
        </div>
        {arrayAllowed(document.constraint) ? (
          <Tooltip title="Edit value and dimensions">
            <span>
              <IconButton size="small" aria-label={"Edit " + name + " details"} disabled={rowDisabled} onClick={onOpenDetails}>
                <TuneIcon fontSize="small" />
              </IconButton>
            </span>
          </Tooltip>
        ) : null}
      </div>
    );
  } else if (inPlace) {
    valueCell = <Typography variant="body2">{compactValueText(slot)}</Typography>;
  } else {
    valueCell = (
      <Button
        variant="outlined"
        size="small"
        fullWidth
        disabled={rowDisabled}
        endIcon={<OpenInNewIcon fontSize="small" />}
        aria-label={(editable ? "Edit " : "View ") + name}
        onClick={onOpenDetails}
        sx={{ justifyContent: "space-between", textTransform: "none", minWidth: 0 }}
      >
        <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{compactValueText(slot)}</span>
      </Button>
    );
  }

  return (
    <tr>
      <th scope="row">
        <div style={{ display: "flex", alignItems: "center", minWidth: 0 }}>
          {optional && !readOnly ? (
            <Checkbox
              size="small"
              checked={!omitted}
              disabled={disabled}
              onChange={(event) => onInclude(event.target.checked)}
              slotProps={{ input: { "aria-label": "Include " + name } }}
            />
          ) : null}
          <Tooltip title={description || name}>
            <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{name}</span>
          </Tooltip>
        </div>
      </th>
      <td>
        {editable && candidates.length > 1 ? (
          <DataTypeField schema={schema} candidates={candidates} disabled={rowDisabled} onSelect={selectType} />
        ) : (
          // A type that cannot be changed reads as text: the column already names it.
          <Typography variant="body2" noWrap title={schema ? schemaLabel(schema) : document.runtimeDataTypeId} color={rowDisabled ? "text.disabled" : undefined}>
            {schema ? schemaLabel(schema) : document.runtimeDataTypeId}
          </Typography>
        )}
      </td>
      <td>
        {valueCell}
        {!omitted && error ? (
          <Alert severity="error" sx={{ mt: 0.5, py: 0 }}>
            {error}
          </Alert>
        ) : null}
      </td>
    </tr>
  );
}
