// The Where-Clause of an event item: query text in the stack's language or a tree of blocks,
// kept in step through the native normalisation whenever the user switches between them.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import AddIcon from "@mui/icons-material/Add";
import ArrowDownwardIcon from "@mui/icons-material/ArrowDownward";
import ArrowUpwardIcon from "@mui/icons-material/ArrowUpward";
import ContentCopyIcon from "@mui/icons-material/ContentCopy";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutlineOutlined";
import { createContext, useContext, useEffect, useRef, useState } from "react";
import { IconAction, StandardDialog } from "../shared/components";
import {
  changeOperator,
  commonFieldPaths,
  copyOperand,
  defaultFieldOperand,
  emptyStringLiteral,
  isVariadic,
  maximumVisualLevels,
  moveOperand,
  newBlock,
  noneOperatorHelp,
  paletteAt,
  paletteEntry,
  type FieldSelection,
  type WhereBlock,
  type WhereMode,
  type WhereOperandModel,
} from "./event-model";

export interface WhereEditorProps {
  mode: WhereMode;
  query: string;
  model: WhereBlock | null;
  /** Additional fields of the item, offered besides the common ones. */
  fields: readonly FieldSelection[];
  markedBlock?: string;
  status?: { tone: "info" | "error"; text: string };
  /** Reads the built-in type of an event field (its operand JSON) from the server. */
  readFieldType?: (operandJson: string) => Promise<number | undefined>;
  onMode(mode: WhereMode): void;
  onQuery(query: string): void;
  onModel(model: WhereBlock | null): void;
}

const FieldTypeContext = createContext<WhereEditorProps["readFieldType"]>(undefined);

export function WhereEditor({ mode, query, model, fields, markedBlock, status, readFieldType, onMode, onQuery, onModel }: WhereEditorProps) {
  return (
    <FieldTypeContext.Provider value={readFieldType}>
    <Box component="section" aria-label="Where-Clause" sx={{ display: "grid", gap: 1 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        <Typography variant="subtitle2" component="h3" sx={{ mr: "auto" }}>
          Where-Clause
        </Typography>
        <ToggleButtonGroup
          size="small"
          exclusive
          value={mode}
          aria-label="Where-Clause mode"
          onChange={(_event, next: WhereMode | null) => next && next !== mode && onMode(next)}
        >
          <ToggleButton value="visual">Visual</ToggleButton>
          <ToggleButton value="query">Query</ToggleButton>
        </ToggleButtonGroup>
      </Box>
      {mode === "query" ? (
        <TextField
          label="Expression"
          multiline
          minRows={3}
          size="small"
          value={query}
          slotProps={{ htmlInput: { spellCheck: false, "aria-label": "Expression" } }}
          onChange={(event) => onQuery(event.target.value)}
        />
      ) : (
        <TopLevel model={model} fields={fields} markedBlock={markedBlock} onModel={onModel} />
      )}
      {status && (
        <Alert severity={status.tone} sx={{ py: 0, whiteSpace: "pre-wrap" }} role={status.tone === "error" ? "alert" : "status"}>
          {status.text}
        </Alert>
      )}
    </Box>
    </FieldTypeContext.Provider>
  );
}

const none = -1;

function TopLevel({
  model,
  fields,
  markedBlock,
  onModel,
}: {
  model: WhereBlock | null;
  fields: readonly FieldSelection[];
  markedBlock?: string;
  onModel(model: WhereBlock | null): void;
}) {
  if (!model) {
    return (
      <Box sx={{ display: "grid", gap: 1 }}>
        <OperatorSelect level={1} value={none} onChange={(operator) => onModel(operator === none ? null : newBlock(operator, 1))} />
        <Typography variant="body2" color="text.secondary">
          {noneOperatorHelp}
        </Typography>
      </Box>
    );
  }
  return (
    <BlockEditor
      block={model}
      level={1}
      fields={fields}
      markedBlock={markedBlock}
      onChange={(next) => onModel(next.operator === none ? null : next)}
    />
  );
}

function OperatorSelect({ level, value, onChange }: { level: number; value: number; onChange(operator: number): void }) {
  const entries = paletteAt(level);
  const help = value === none ? noneOperatorHelp : paletteEntry(value)?.help;
  return (
    <TextField
      select
      size="small"
      label="Operator"
      value={value}
      sx={{ minWidth: 200 }}
      slotProps={{ select: { inputProps: { "aria-label": "Operator" } } }}
      helperText={level > 1 ? undefined : undefined}
      title={help}
      onChange={(event) => onChange(Number(event.target.value))}
    >
      {level <= 1 && <MenuItem value={none}>None</MenuItem>}
      {entries.map((entry) => (
        <MenuItem key={entry.id} value={entry.id} title={entry.help}>
          {entry.label}
        </MenuItem>
      ))}
    </TextField>
  );
}

interface BlockEditorProps {
  block: WhereBlock;
  level: number;
  fields: readonly FieldSelection[];
  markedBlock?: string;
  onChange(block: WhereBlock): void;
}

function BlockEditor({ block, level, fields, markedBlock, onChange }: BlockEditorProps) {
  const entry = paletteEntry(block.operator);
  const variadic = isVariadic(block.operator);
  const setOperand = (index: number, operand: WhereOperandModel) =>
    onChange({ ...block, operands: block.operands.map((current, position) => (position === index ? operand : current)) });
  const setOperands = (operands: WhereOperandModel[]) => onChange({ ...block, operands });
  const suggestedType = comparedFieldType(block);
  const comparedField = comparedFieldOperand(block);
  return (
    <Box
      role="group"
      aria-label={`${entry?.label ?? "Operator"} block`}
      data-block-id={block.id}
      sx={{
        display: "grid",
        gap: 1,
        p: 1,
        border: 1,
        borderRadius: 1,
        borderColor: markedBlock === block.id ? "error.main" : "divider",
        outline: markedBlock === block.id ? 1 : 0,
        outlineColor: "error.main",
      }}
    >
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
        <OperatorSelect
          level={level}
          value={block.operator}
          onChange={(operator) => (operator === none ? onRemoveTop(onChange, block) : onChange(changeOperator(block, operator, level)))}
        />
        <Typography variant="body2" color="text.secondary" sx={{ flex: "1 1 240px" }}>
          {entry?.help}
        </Typography>
      </Box>
      {block.operands.map((operand, index) => (
        <Box key={index} sx={{ display: "grid", gridTemplateColumns: "minmax(0, 1fr) auto", gap: 1, alignItems: "start" }}>
          <OperandEditor
            operand={operand}
            position={index}
            level={level}
            fields={fields}
            markedBlock={markedBlock}
            suggestedType={suggestedType}
            comparedField={comparedField}
            onChange={(next) => setOperand(index, next)}
          />
          <Box sx={{ display: "flex" }}>
            <IconAction
              label="Move operand up"
              icon={<ArrowUpwardIcon fontSize="small" />}
              disabled={index === 0}
              onClick={() => setOperands(moveOperand(block.operands, index, -1))}
            />
            <IconAction
              label="Move operand down"
              icon={<ArrowDownwardIcon fontSize="small" />}
              disabled={index === block.operands.length - 1}
              onClick={() => setOperands(moveOperand(block.operands, index, 1))}
            />
            {variadic && (
              <>
                <IconAction
                  label="Duplicate operand"
                  icon={<ContentCopyIcon fontSize="small" />}
                  disabled={block.operands.length >= 64}
                  onClick={() => setOperands([...block.operands.slice(0, index + 1), copyOperand(operand), ...block.operands.slice(index + 1)])}
                />
                <IconAction
                  label="Remove operand"
                  icon={<DeleteOutlineIcon fontSize="small" />}
                  disabled={block.operands.length <= 2}
                  onClick={() => setOperands(block.operands.filter((_, position) => position !== index))}
                />
              </>
            )}
          </Box>
        </Box>
      ))}
      {variadic && (
        <Box>
          <Button
            size="small"
            startIcon={<AddIcon />}
            disabled={block.operands.length >= 64}
            onClick={() =>
              setOperands([
                ...block.operands,
                block.operator === 9 ? emptyStringLiteral() : level >= maximumVisualLevels ? emptyStringLiteral() : { kind: "expression", node: newBlock(0, level + 1) },
              ])
            }
          >
            Add operand
          </Button>
        </Box>
      )}
    </Box>
  );
}

// Choosing "None" on the top block removes the condition; the parent handles it through onChange
// of a null model, which the top level maps to removal.
function onRemoveTop(onChange: (block: WhereBlock) => void, block: WhereBlock) {
  onChange({ ...block, operator: none });
}

type OperandKind = "literal" | "field" | "expression";

function OperandEditor({
  operand,
  position,
  level,
  fields,
  markedBlock,
  suggestedType,
  comparedField,
  onChange,
}: {
  operand: WhereOperandModel;
  position: number;
  level: number;
  fields: readonly FieldSelection[];
  markedBlock?: string;
  suggestedType?: number;
  comparedField?: string;
  onChange(operand: WhereOperandModel): void;
}) {
  const changeKind = (kind: OperandKind) => {
    if (kind === operand.kind) return;
    if (kind === "literal") onChange(emptyStringLiteral());
    else if (kind === "field") onChange(defaultFieldOperand());
    else onChange({ kind: "expression", node: newBlock(0, level + 1) });
  };
  return (
    <Box sx={{ display: "grid", gridTemplateColumns: operand.kind === "expression" ? "1fr" : "auto minmax(0, 1fr)", gap: 1, alignItems: "center" }}>
      <TextField
        select
        size="small"
        label={`Operand ${position + 1}`}
        value={operand.kind}
        sx={{ width: 160 }}
        slotProps={{ select: { inputProps: { "aria-label": `Operand ${position + 1} kind` } } }}
        onChange={(event) => changeKind(event.target.value as OperandKind)}
      >
        <MenuItem value="literal">Literal</MenuItem>
        <MenuItem value="field">Event Field</MenuItem>
        {level < maximumVisualLevels && <MenuItem value="expression">Operator</MenuItem>}
      </TextField>
      {operand.kind === "field" && <FieldOperandSelect operand={operand} position={position} fields={fields} onChange={onChange} />}
      {operand.kind === "literal" && (
        <LiteralButton operand={operand} position={position} suggestedType={suggestedType} comparedField={comparedField} onChange={onChange} />
      )}
      {operand.kind === "expression" && (
        <BlockEditor
          block={operand.node}
          level={level + 1}
          fields={fields}
          markedBlock={markedBlock}
          onChange={(node) => onChange({ kind: "expression", node: node.operator === none ? newBlock(0, level + 1) : node })}
        />
      )}
    </Box>
  );
}

function operandPathText(operandJson: string): string {
  try {
    const operand = JSON.parse(operandJson) as { BrowsePath?: unknown[]; TypeDefinitionId?: string };
    const path = (operand.BrowsePath ?? []).map((name) => (typeof name === "string" ? name : String((name as { Name?: unknown }).Name ?? ""))).join("/");
    return "/" + path;
  } catch {
    return operandJson;
  }
}

function FieldOperandSelect({
  operand,
  position,
  fields,
  onChange,
}: {
  operand: { kind: "field"; operandJson: string };
  position: number;
  fields: readonly FieldSelection[];
  onChange(operand: WhereOperandModel): void;
}) {
  const options = [
    ...commonFieldPaths.map((path) => ({
      text: path,
      json: JSON.stringify({ TypeDefinitionId: "i=2041", BrowsePath: [path.slice(1)], AttributeId: 13 }),
    })),
    ...fields.map((field) => ({ text: field.text, json: JSON.stringify(field.operand) })),
  ];
  const current = options.find((option) => sameOperandJson(option.json, operand.operandJson));
  const value = current?.json ?? operand.operandJson;
  return (
    <TextField
      select
      size="small"
      label="Event field"
      value={value}
      slotProps={{ select: { inputProps: { "aria-label": `Operand ${position + 1} event field` } } }}
      onChange={(event) => onChange({ kind: "field", operandJson: event.target.value })}
    >
      {!current && <MenuItem value={operand.operandJson}>{operandPathText(operand.operandJson)}</MenuItem>}
      {options.map((option) => (
        <MenuItem key={option.json} value={option.json}>
          {option.text}
        </MenuItem>
      ))}
    </TextField>
  );
}

function sameOperandJson(a: string, b: string): boolean {
  try {
    const left = JSON.parse(a) as Record<string, unknown>;
    const right = JSON.parse(b) as Record<string, unknown>;
    const key = (value: Record<string, unknown>) =>
      JSON.stringify([value.TypeDefinitionId ?? "i=2041", value.BrowsePath ?? [], value.AttributeId ?? 13, value.IndexRange ?? ""]);
    return key(left) === key(right);
  } catch {
    return a === b;
  }
}

// ---- Literals -------------------------------------------------------------------------------

export const literalTypes: readonly { id: number; name: string }[] = [
  { id: 1, name: "Boolean" },
  { id: 2, name: "SByte" },
  { id: 3, name: "Byte" },
  { id: 4, name: "Int16" },
  { id: 5, name: "UInt16" },
  { id: 6, name: "Int32" },
  { id: 7, name: "UInt32" },
  { id: 8, name: "Int64" },
  { id: 9, name: "UInt64" },
  { id: 10, name: "Float" },
  { id: 11, name: "Double" },
  { id: 12, name: "String" },
  { id: 13, name: "DateTime" },
  { id: 14, name: "Guid" },
  { id: 15, name: "ByteString" },
  { id: 17, name: "NodeId" },
  { id: 20, name: "QualifiedName" },
  { id: 21, name: "LocalizedText" },
];

/** The literal's type and its value as editable text. */
export function literalParts(valueJson: string): { uaType: number; text: string } {
  try {
    const parsed = JSON.parse(valueJson) as { UaType?: unknown; Value?: unknown };
    const uaType = typeof parsed.UaType === "number" ? parsed.UaType : 12;
    const value = parsed.Value;
    if (uaType === 21 && typeof value === "object" && value !== null) return { uaType, text: String((value as { Text?: unknown }).Text ?? "") };
    return { uaType, text: value === undefined || value === null ? "" : typeof value === "string" ? value : JSON.stringify(value) };
  } catch {
    return { uaType: 12, text: "" };
  }
}

/** The Variant JSON of a literal typed as text; an error text when it cannot be one. */
export function literalJson(uaType: number, text: string): { valueJson?: string; error?: string } {
  const trimmed = text.trim();
  const make = (value: unknown) => ({ valueJson: JSON.stringify({ UaType: uaType, Value: value }) });
  switch (uaType) {
    case 1:
      if (trimmed === "true" || trimmed === "false") return make(trimmed === "true");
      return { error: "Enter true or false." };
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: {
      const ranges: Record<number, [number, number]> = {
        2: [-128, 127],
        3: [0, 255],
        4: [-32768, 32767],
        5: [0, 65535],
        6: [-2147483648, 2147483647],
        7: [0, 4294967295],
      };
      const [low, high] = ranges[uaType];
      const number = Number(trimmed);
      if (trimmed === "" || !Number.isInteger(number) || number < low || number > high) return { error: `Enter an integer from ${low} to ${high}.` };
      return make(number);
    }
    case 8:
    case 9:
      if (!/^-?\d+$/.test(trimmed) || (uaType === 9 && trimmed.startsWith("-"))) return { error: "Enter an integer." };
      return make(trimmed);
    case 10:
    case 11: {
      const number = Number(trimmed);
      if (trimmed === "" || !Number.isFinite(number)) return { error: "Enter a number." };
      return make(number);
    }
    case 21:
      return make({ Text: text });
    default:
      return make(text);
  }
}

// The data types of the common fields; a comparison with one of them suggests its type.
const commonFieldTypes: Record<string, number> = {
  EventId: 15,
  EventType: 17,
  SourceNode: 17,
  SourceName: 12,
  Time: 13,
  ReceiveTime: 13,
  Message: 21,
  Severity: 5,
};

function LiteralButton({
  operand,
  position,
  suggestedType,
  comparedField,
  onChange,
}: {
  operand: { kind: "literal"; valueJson: string };
  position: number;
  suggestedType?: number;
  comparedField?: string;
  onChange(operand: WhereOperandModel): void;
}) {
  const [open, setOpen] = useState(false);
  const { uaType, text } = literalParts(operand.valueJson);
  const typeName = literalTypes.find((entry) => entry.id === uaType)?.name ?? `Type ${uaType}`;
  return (
    <>
      <Button
        size="small"
        variant="outlined"
        aria-label={`Operand ${position + 1} literal`}
        sx={{ justifyContent: "flex-start", textTransform: "none", overflow: "hidden" }}
        onClick={() => setOpen(true)}
      >
        <span className="xq-ellipsis">
          {typeName}: {text === "" ? "(empty)" : text}
        </span>
      </Button>
      {open && (
        <LiteralDialog
          initialType={text === "" && uaType === 12 && suggestedType !== undefined ? suggestedType : uaType}
          initialText={text}
          comparedField={comparedField}
          fresh={text === "" && uaType === 12}
          onApply={(valueJson) => {
            setOpen(false);
            onChange({ kind: "literal", valueJson });
          }}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}

// Like, Cast and OfType take their literal's type from the operator, not from the field.
const fieldTypedOperators = new Set([0, 2, 3, 4, 5, 8, 9]);

/** The event field (its operand JSON) a comparison's literal is held against, if any. */
export function comparedFieldOperand(block: WhereBlock): string | undefined {
  if (!fieldTypedOperators.has(block.operator)) return undefined;
  return block.operands.find((operand): operand is { kind: "field"; operandJson: string } => operand.kind === "field")?.operandJson;
}

export const readingFieldTypeText = "Reading field datatype…";
export const fieldTypeUnavailableText = "Field datatype information is unavailable. Choose the literal datatype explicitly.";

/**
 * The data type a comparison's literal most likely needs when the server cannot be asked: that
 * of its common event field.
 */
export function comparedFieldType(block: WhereBlock): number | undefined {
  if (!fieldTypedOperators.has(block.operator)) return undefined;
  for (const operand of block.operands) {
    if (operand.kind !== "field") continue;
    try {
      const parsed = JSON.parse(operand.operandJson) as { BrowsePath?: unknown[]; TypeDefinitionId?: unknown; AttributeId?: unknown };
      const path = parsed.BrowsePath ?? [];
      const type = parsed.TypeDefinitionId ?? "i=2041";
      if ((type === "i=2041" || type === "ns=0;i=2041") && path.length === 1 && (parsed.AttributeId ?? 13) === 13 && typeof path[0] === "string") {
        return commonFieldTypes[path[0]];
      }
    } catch {
      return undefined;
    }
  }
  return undefined;
}

function LiteralDialog({
  initialType,
  initialText,
  comparedField,
  fresh,
  onApply,
  onClose,
}: {
  initialType: number;
  initialText: string;
  comparedField?: string;
  /** The literal is still the new empty String one, so the field's type replaces its type. */
  fresh: boolean;
  onApply(valueJson: string): void;
  onClose(): void;
}) {
  const readFieldType = useContext(FieldTypeContext);
  const [uaType, setUaType] = useState(initialType);
  const [text, setText] = useState(initialText);
  const [fieldType, setFieldType] = useState<"reading" | "unavailable" | undefined>(comparedField ? "reading" : undefined);
  const chosen = useRef(false);
  useEffect(() => {
    if (!comparedField) return;
    if (!readFieldType) {
      setFieldType("unavailable");
      return;
    }
    let live = true;
    readFieldType(comparedField).then(
      (type) => {
        if (!live) return;
        const offered = literalTypes.some((entry) => entry.id === type);
        setFieldType(offered ? undefined : "unavailable");
        if (offered && fresh && !chosen.current) setUaType(type as number);
      },
      () => live && setFieldType("unavailable"),
    );
    return () => {
      live = false;
    };
  }, [comparedField, readFieldType, fresh]);
  const result = literalJson(uaType, text);
  return (
    <StandardDialog
      open
      title="Literal value"
      applyLabel="Apply"
      applyDisabled={result.valueJson === undefined}
      titleStatus={
        fieldType === "reading"
          ? { tone: "info", text: readingFieldTypeText }
          : fieldType === "unavailable"
            ? { tone: "info", text: fieldTypeUnavailableText }
            : undefined
      }
      onApply={() => result.valueJson && onApply(result.valueJson)}
      onClose={onClose}
    >
      <TextField
        select
        size="small"
        label="Data type"
        value={uaType}
        slotProps={{ select: { inputProps: { "aria-label": "Data type" } } }}
        onChange={(event) => {
          chosen.current = true;
          setUaType(Number(event.target.value));
        }}
      >
        {literalTypes.map((entry) => (
          <MenuItem key={entry.id} value={entry.id}>
            {entry.name}
          </MenuItem>
        ))}
      </TextField>
      <TextField
        size="small"
        label="Value"
        value={text}
        error={result.error !== undefined}
        helperText={result.error}
        slotProps={{ htmlInput: { "aria-label": "Value", spellCheck: false } }}
        onChange={(event) => setText(event.target.value)}
      />
    </StandardDialog>
  );
}
