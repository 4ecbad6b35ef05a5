// Arrays and matrices: the shape editor, the paged element table (one page of 20 rows is all
// that is ever rendered, so a 100,000-element array costs what a 20-element one does) and the
// dialog stack in which elements that cannot be edited in place are opened.
import Button from "@mui/material/Button";
import IconButton from "@mui/material/IconButton";
import Pagination from "@mui/material/Pagination";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { copyNumberTexts, numberText, setNumberText } from "../bridge/value-json-transport";
import { StandardDialog, useDraftError, Tooltip } from "../shared/components";
import {
  arrayShapeProblem,
  changeDimensionCount,
  fixedDimensionCount,
  maximumEditorDimensions,
  pageWindow,
  resizeArray,
  visibleColumnCount,
} from "./array-shape";
import { nativeScalarText } from "./native-values";
import { EnumerationEditor } from "./ScalarEditors";
import { compactValueText, indexLabel } from "./value-display";
import {
  defaultValue,
  fieldConstraint,
  frameDocument,
  isJsonObject,
  parseScalarText,
  scalarText,
  validateTypedValue,
  validateValue,
  type JsonObject,
  type ValueConstraint,
} from "./typed-value";
import {
  lookupSchema,
  semanticOfSchema,
  type IntegerSemantic,
  type SchemaField,
  type SchemaRegistry,
  type ValueSchema,
} from "./value-schema";
import { TypedValueEditor } from "./TypedValueEditor";
import { BridgeContext } from "../shared/bridge-context";
import { EditorDepthContext } from "./value-editor-parts";

// ---- Shape editor -------------------------------------------------------------------------

export const arrayShapePendingMessage = "Apply the array shape changes";

export function ArrayShapeEditor({
  elements,
  dimensions,
  constraint,
  readOnly,
  makeDefault,
  onApply,
}: {
  elements: readonly unknown[] | null;
  dimensions: readonly number[];
  constraint?: ValueConstraint;
  readOnly?: boolean;
  makeDefault: () => unknown;
  onApply: (elements: unknown[], dimensions: number[]) => void;
}) {
  const current = dimensions.map(String);
  const currentKey = current.join(",");
  // What is typed starts from the value's shape, and again from it when that changes: reset as
  // the editor is drawn, not in an effect after it, which drew it a second time as it opened.
  const [countText, setCountText] = useState(() => String(currentKey.split(",").length));
  const [sizes, setSizes] = useState(() => currentKey.split(","));
  const [shapeOf, setShapeOf] = useState(currentKey);
  if (shapeOf !== currentKey) {
    setShapeOf(currentKey);
    setCountText(String(currentKey.split(",").length));
    setSizes(currentKey.split(","));
  }
  const length = elements?.length ?? 0;
  const problem = arrayShapeProblem(countText, sizes, length, current.length, constraint);
  // Sizes typed but not applied hold the form back, and say so here. An absent array is a value
  // of its own (ArrayDimensions of a new variable often is): it can be given a shape, but
  // nothing is pending until the user types one.
  const edited = sizes.join(",") !== currentKey;
  const changed = edited || elements === null;
  const pending = problem ?? (edited ? arrayShapePendingMessage : undefined);
  useDraftError(readOnly ? undefined : pending);
  const fixedCount = fixedDimensionCount(constraint);
  const apply = () => {
    if (problem || !changed) return;
    const next = sizes.map(Number);
    onApply(resizeArray(elements ?? [], next, makeDefault), next);
  };
  return (
    <div
      className="xq-array-shape"
      onKeyDown={(event) => {
        if (event.key !== "Enter") return;
        // A shape typed but not applied takes the Enter; with none pending it is the dialog's.
        if (pending) event.preventDefault();
        apply();
      }}
    >
      {fixedCount !== undefined ? (
        <Typography variant="body2">{`${fixedCount} ${fixedCount === 1 ? "dimension" : "dimensions"} (fixed)`}</Typography>
      ) : (
        <TextField
          size="small"
          type="number"
          className="xq-array-shape-count"
          label="Dimension count"
          value={countText}
          slotProps={{ htmlInput: { min: 1, max: Math.max(maximumEditorDimensions, current.length), readOnly, "aria-label": "Dimension count" } }}
          onChange={(event) => {
            setCountText(event.target.value);
            const count = Number(event.target.value);
            if (Number.isInteger(count) && count >= 1 && count <= Math.max(maximumEditorDimensions, current.length)) {
              setSizes((previous) => changeDimensionCount(previous, count));
            }
          }}
        />
      )}
      {sizes.map((size, index) => {
        const fixedSize = constraint?.fixedDimensions && (constraint.arrayDimensions[index] ?? 0) > 0;
        return (
          <TextField
            key={index}
            size="small"
            label={`Size ${index + 1}`}
            value={size}
            slotProps={{ htmlInput: { readOnly: readOnly || fixedSize, inputMode: "numeric", "aria-label": `Size ${index + 1}` } }}
            onChange={(event) => setSizes((previous) => previous.map((entry, at) => (at === index ? event.target.value : entry)))}
          />
        );
      })}
      {!readOnly && (
        <Button size="small" variant="outlined" disabled={!changed || problem !== undefined} onClick={apply}>
          Apply
        </Button>
      )}
      {(readOnly ? problem : pending) && (
        <Typography variant="caption" role="alert" className="xq-value-message">
          {readOnly ? problem : pending}
        </Typography>
      )}
    </div>
  );
}

// ---- Dialog stack -------------------------------------------------------------------------

export interface ValueEditFrame {
  label: string;
  schema?: ValueSchema;
  semantic?: IntegerSemantic;
  registry: SchemaRegistry;
  value: unknown;
  nativeText?: string;
  constraint?: ValueConstraint;
  readOnly: boolean;
  apply: (value: unknown, nativeText?: string) => void;
}

const DialogStackContext = createContext<((frame: ValueEditFrame) => void) | undefined>(undefined);

export function useValueEditDialogs(): (frame: ValueEditFrame) => void {
  return useContext(DialogStackContext) ?? ignoreFrame;
}

const ignoreFrame = () => undefined;

/** The first provider in the tree owns the one dialog; nested editors push frames onto it. */
export function ValueEditDialogStack({ children }: { children?: ReactNode }) {
  const outer = useContext(DialogStackContext);
  const [frames, setFrames] = useState<ValueEditFrame[]>([]);
  const push = useCallback((frame: ValueEditFrame) => setFrames((previous) => [...previous, frame]), []);
  if (outer) return <>{children}</>;
  const top = frames[frames.length - 1];
  return (
    <DialogStackContext.Provider value={push}>
      {children}
      {top && (
        <FrameDialog
          key={frames.length}
          frame={top}
          trail={frames.map((frame) => frame.label)}
          onReturn={(level) => setFrames((previous) => previous.slice(0, level + 1))}
          onClose={() => setFrames((previous) => previous.slice(0, -1))}
        />
      )}
    </DialogStackContext.Provider>
  );
}

function FrameDialog({
  frame,
  trail,
  onReturn,
  onClose,
}: {
  frame: ValueEditFrame;
  trail: string[];
  onReturn: (level: number) => void;
  onClose: () => void;
}) {
  const depth = useContext(EditorDepthContext);
  const document = useMemo(() => {
    if (!frame.schema) return undefined;
    const made = frameDocument({ ...frame.schema }, frame.registry, frame.value, frame.constraint);
    if (frame.semantic) made.integerSemantic = frame.semantic;
    if (frame.nativeText !== undefined && typeof frame.value === "number") setTextOn(made.value, "Value", frame.value, frame.nativeText);
    return made;
  }, [frame]);
  const [draft, setDraft] = useState<JsonObject | undefined>(document?.value);
  const validation = document && draft ? validateTypedValue(document, draft) : { valid: true, errors: [] as string[] };
  return (
    <StandardDialog
      open
      title={`${frame.readOnly ? "View" : "Edit"} ${frame.label}`}
      applyLabel={frame.readOnly ? "Close" : "Apply"}
      showCancel={!frame.readOnly}
      applyDisabled={!validation.valid}
      maxWidth="md"
      fullWidth
      onClose={onClose}
      onApply={() => {
        if (!frame.readOnly && draft) frame.apply(draft.Value, typeof draft.Value === "number" ? numberText(draft, "Value") : undefined);
        onClose();
      }}
    >
      {trail.length > 1 && (
        <nav aria-label="Value path" className="xq-value-path">
          {trail.map((label, level) =>
            level < trail.length - 1 ? (
              <Button key={level} size="small" onClick={() => onReturn(level)}>
                {label}
              </Button>
            ) : (
              <span key={level}>{label}</span>
            ),
          )}
        </nav>
      )}
      <EditorDepthContext.Provider value={depth + 1}>
        {document && draft ? (
          <TypedValueEditor document={document} value={draft} readOnly={frame.readOnly} allowDataTypeChange={false} onChange={(next) => setDraft(next)} />
        ) : (
          <Typography variant="body2">The datatype schema for this branch is unavailable.</Typography>
        )}
      </EditorDepthContext.Provider>
      {!validation.valid && (
        <Typography variant="caption" role="alert" className="xq-value-message">
          {validation.errors.join(" · ")}
        </Typography>
      )}
    </StandardDialog>
  );
}

// ---- Element table ------------------------------------------------------------------------

interface Slot {
  key: string;
  label: string;
  index: number;
  field?: SchemaField;
  value: unknown;
  nativeText?: string;
  schema?: ValueSchema;
  semantic?: IntegerSemantic;
  constraint: ValueConstraint;
  optional: boolean;
}

export const requiredValueMessage = "A value is required";

/** What a cell says is wrong with its element or field before anything is edited. */
export function slotProblem(slot: Pick<Slot, "field" | "optional" | "value">): string | undefined {
  return slot.field && !slot.optional && slot.value === undefined ? requiredValueMessage : undefined;
}

function inPlaceEditable(slot: Slot, editable: boolean): boolean {
  if (!editable || !slot.schema?.complete || slot.value === null || slot.value === undefined) return false;
  if (slot.semantic?.kind === "optionSet") return false;
  const kind = slot.schema.kind;
  if (kind === "number" || kind === "boolean" || kind === "enum" || slot.semantic?.kind === "enumeration") return typeof slot.value !== "object";
  return typeof slot.value === "string" && slot.value.length <= 160 && !/[\r\n]/.test(slot.value);
}

export function ArrayValueTable({
  label,
  elements,
  dimensions,
  schema,
  semantic,
  registry,
  readOnly,
  onChange,
}: {
  label: string;
  elements: readonly unknown[];
  dimensions?: readonly number[];
  schema?: ValueSchema;
  semantic?: IntegerSemantic;
  registry: SchemaRegistry;
  readOnly?: boolean;
  onChange: (elements: unknown[]) => void;
}) {
  const bridge = useContext(BridgeContext);
  const pushFrame = useValueEditDialogs();
  const [page, setPage] = useState(0);
  const [columnPage, setColumnPage] = useState(0);
  const [editing, setEditing] = useState<{ key: string; text: string; start: unknown; error?: string; busy?: boolean } | undefined>(undefined);
  // The table's width counts only for how many structure fields a page of columns holds. The
  // table is there only while the array has elements: an array that starts empty and is given a
  // length gets its table, and its width followed, from then on. Its measurement after the first
  // page, and a resize, draw the table again only when it pages structure fields and that number
  // changes: a million numbers' table is drawn once.
  const table = useRef<HTMLDivElement | null>(null);
  const fitting = useRef(visibleColumnCount(800));
  const pagesColumns = useRef(false);
  const drawnPerPage = useRef(fitting.current);
  const [, redraw] = useState(0);
  const followTable = useCallback((element: HTMLDivElement) => {
    table.current = element;
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      fitting.current = visibleColumnCount(entries[0]?.contentRect.width || 800);
      if (pagesColumns.current && fitting.current !== drawnPerPage.current) redraw((count) => count + 1);
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      if (table.current === element) table.current = null;
    };
  }, []);
  const effectiveSemantic = semantic ?? semanticOfSchema(schema);
  const structureFields =
    schema?.fields && schema.kind !== "union" && effectiveSemantic?.kind !== "optionSet" ? schema.fields : undefined;
  const perPage = fitting.current;
  useLayoutEffect(() => {
    pagesColumns.current = structureFields !== undefined;
    drawnPerPage.current = perPage;
  });
  const columnPages = structureFields ? Math.max(1, Math.ceil(structureFields.length / perPage)) : 1;
  const shownColumnPage = Math.min(columnPage, columnPages - 1);
  const shownFields = structureFields?.slice(shownColumnPage * perPage, (shownColumnPage + 1) * perPage);
  const { start, end, pages } = pageWindow(elements.length, page);
  const editable = !readOnly && schema?.complete === true;
  useDraftError(editing?.error ? editing.error : undefined);

  const elementConstraint: ValueConstraint = { dataTypeId: schema?.id ?? "", valueRank: -1, arrayDimensions: [] };
  const slotOf = (index: number, field?: SchemaField): Slot => {
    const element = elements[index];
    const elementLabel = `${label}${indexLabel(index, dimensions)}`;
    if (!field) {
      return {
        key: String(index),
        label: elementLabel,
        index,
        value: element,
        nativeText: typeof element === "number" ? numberText(elements as unknown[], index) : undefined,
        schema,
        semantic: effectiveSemantic,
        constraint: elementConstraint,
        optional: false,
      };
    }
    const body = isJsonObject(element) ? (isJsonObject(element.UaBody) ? element.UaBody : element) : {};
    const fieldSchema = lookupSchema(registry, field.dataTypeId);
    return {
      key: `${index}.${field.name}`,
      label: `${elementLabel}.${field.name}`,
      index,
      field,
      value: body[field.name],
      nativeText: typeof body[field.name] === "number" ? numberText(body, field.name) : undefined,
      schema: fieldSchema,
      semantic: field.integerSemantic ?? semanticOfSchema(fieldSchema),
      constraint: fieldConstraint(field),
      optional: field.isOptional,
    };
  };

  const write = (slot: Slot, value: unknown, text?: string) => {
    // The copy keeps the elements' digits (they apply only where a number stayed the same).
    const next = copyNumberTexts(elements, [...elements]);
    if (!slot.field) {
      next[slot.index] = value;
      if (text !== undefined) setTextOn(next, slot.index, value, text);
    } else {
      const element = isJsonObject(elements[slot.index]) ? (elements[slot.index] as JsonObject) : {};
      const wrapped = isJsonObject(element.UaBody);
      const body: JsonObject = { ...(wrapped ? (element.UaBody as JsonObject) : element) };
      if (value === undefined) delete body[slot.field.name];
      else body[slot.field.name] = value;
      if (text !== undefined) setTextOn(body, slot.field.name, value, text);
      next[slot.index] = wrapped ? { ...element, UaBody: body } : body;
    }
    onChange(next);
  };

  const commit = async (slot: Slot): Promise<boolean> => {
    if (!editing || editing.key !== slot.key || !slot.schema) return true;
    const parsed = parseScalarText(editing.text, slot.schema, slot.semantic, slot.value ?? 0);
    if (!parsed.valid) {
      setEditing({ ...editing, error: parsed.error });
      return false;
    }
    const problems = validateValue(parsed.value, slot.schema, registry, slot.constraint, undefined, "Value", 0, slot.semantic);
    if (problems.length > 0) {
      setEditing({ ...editing, error: problems[0].replace(/^Value: /, "") });
      return false;
    }
    let value = parsed.value;
    let text: string | undefined;
    if (typeof value === "number" && bridge && slot.schema.kind === "number") {
      setEditing({ ...editing, busy: true, error: "Validating value…" });
      try {
        const native = await nativeScalarText(bridge, value, slot.schema);
        value = native.value;
        text = native.text;
      } catch (failure) {
        setEditing({ ...editing, busy: false, error: failure instanceof Error ? failure.message : String(failure) });
        return false;
      }
    }
    setEditing(undefined);
    // The table may have moved on while the native side answered; then the edit is dropped.
    if (!Object.is(slotOf(slot.index, slot.field).value, editing.start)) return true;
    write(slot, value, text);
    return true;
  };

  const openDetails = (slot: Slot) =>
    pushFrame({
      label: slot.label,
      schema: slot.schema,
      semantic: slot.semantic,
      registry,
      value: slot.value === undefined && slot.schema ? defaultValue(slot.schema, registry, 1, false) : slot.value,
      nativeText: slot.nativeText,
      constraint: slot.constraint,
      readOnly: readOnly === true || !slot.schema?.complete,
      apply: (value, text) => write(slot, value, text),
    });

  const startEdit = (slot: Slot) => {
    if (!inPlaceEditable(slot, editable)) {
      openDetails(slot);
      return;
    }
    if (slot.schema?.kind === "boolean") {
      write(slot, slot.value !== true);
      return;
    }
    setEditing({ key: slot.key, text: scalarText(slot.value, slot.schema, slot.nativeText), start: slot.value });
  };

  const moveTo = async (run: () => void) => {
    if (editing) {
      const slot = findSlot(editing.key);
      if (slot && !(await commit(slot))) return;
    }
    run();
  };

  const findSlot = (key: string): Slot | undefined => {
    const [indexText, fieldName] = key.split(".");
    const field = structureFields?.find((entry) => entry.name === fieldName);
    return slotOf(Number(indexText), field);
  };

  if (elements.length === 0) return <Typography variant="body2">Empty array</Typography>;

  const columns: (SchemaField | undefined)[] = shownFields ?? [undefined];
  const focusCell = (row: number, column: number) => {
    const target = table.current?.querySelector<HTMLElement>(`[data-cell="${row}:${column}"]`);
    target?.focus();
  };

  return (
    <div className="xq-array-table" ref={followTable}>
      {structureFields && columnPages > 1 && (
        <div className="xq-array-columns">
          <Button size="small" disabled={shownColumnPage === 0} onClick={() => void moveTo(() => setColumnPage(shownColumnPage - 1))}>
            Previous columns
          </Button>
          <Typography variant="caption">{`Columns ${shownColumnPage * perPage + 1}–${shownColumnPage * perPage + (shownFields?.length ?? 0)} of ${structureFields.length}`}</Typography>
          <Button size="small" disabled={shownColumnPage >= columnPages - 1} onClick={() => void moveTo(() => setColumnPage(shownColumnPage + 1))}>
            Next columns
          </Button>
        </div>
      )}
      <table className="xq-array-grid" aria-label={`${label} array`}>
        <thead>
          <tr>
            <th scope="col" className="xq-array-index">
              Index
            </th>
            {columns.map((field) => (
              <th scope="col" key={field?.name ?? "Value"}>
                {field?.name ?? "Value"}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {Array.from({ length: end - start }, (_, offset) => {
            const index = start + offset;
            return (
              <tr key={index}>
                <th scope="row" className="xq-array-index xq-mono">
                  {indexLabel(index, dimensions)}
                </th>
                {columns.map((field, column) => {
                  const slot = slotOf(index, field);
                  const isEditing = editing?.key === slot.key;
                  const showDetails = !inPlaceEditable(slot, editable) || slot.optional;
                  const problem = slotProblem(slot);
                  return (
                    <td key={slot.key}>
                      {isEditing && editing ? (
                        <InPlaceEditor
                          slot={slot}
                          text={editing.text}
                          error={editing.error}
                          onText={(text) => setEditing({ ...editing, text, error: undefined })}
                          onChoose={(value) => {
                            setEditing(undefined);
                            write(slot, value);
                          }}
                          onCommit={() => void commit(slot).then((done) => done && focusCell(offset, column))}
                          onCancel={() => {
                            setEditing(undefined);
                            focusCell(offset, column);
                          }}
                        />
                      ) : (
                        <span className="xq-array-cell">
                          <button
                            type="button"
                            className="xq-array-cell-button"
                            data-cell={`${offset}:${column}`}
                            aria-label={`${editable ? "Edit" : "View"} ${slot.label}`}
                            aria-invalid={problem ? true : undefined}
                            title={problem}
                            onDoubleClick={() => startEdit(slot)}
                            onClick={() => {
                              if (!inPlaceEditable(slot, editable)) openDetails(slot);
                            }}
                            onKeyDown={(event) => {
                              if (event.key === "Enter" || event.key === "F2") {
                                event.preventDefault();
                                startEdit(slot);
                              } else if (event.key === "ArrowRight") focusCell(offset, column + 1);
                              else if (event.key === "ArrowLeft") focusCell(offset, column - 1);
                              else if (event.key === "ArrowDown") focusCell(offset + 1, column);
                              else if (event.key === "ArrowUp") focusCell(offset - 1, column);
                            }}
                          >
                            {problem ?? (slot.value === undefined ? "Absent" : compactValueText({ ...slot, registry }))}
                          </button>
                          {showDetails && (
                            <Tooltip title={editable && slot.schema?.complete ? "Edit value" : "View details"}>
                              <IconButton size="small" aria-label={`Open ${slot.label} details`} onClick={() => openDetails(slot)}>
                                <OpenInNewIcon fontSize="inherit" />
                              </IconButton>
                            </Tooltip>
                          )}
                        </span>
                      )}
                    </td>
                  );
                })}
              </tr>
            );
          })}
        </tbody>
      </table>
      {pages > 1 && (
        <nav aria-label={`${label} array pages`}>
          <Pagination size="small" showFirstButton showLastButton count={pages} page={Math.min(page, pages - 1) + 1} onChange={(_event, next) => void moveTo(() => setPage(next - 1))} />
        </nav>
      )}
    </div>
  );
}

// The digits come from the native side for exactly this number; should they not match, the
// number is simply written by its own text.
function setTextOn(container: object, key: string | number, value: unknown, text: string): void {
  if (typeof value !== "number") return;
  try {
    setNumberText(container, key, text);
  } catch {
    // Left without digits.
  }
}

function InPlaceEditor({
  slot,
  text,
  error,
  onText,
  onChoose,
  onCommit,
  onCancel,
}: {
  slot: Slot;
  text: string;
  error?: string;
  onText: (text: string) => void;
  onChoose: (value: unknown) => void;
  onCommit: () => void;
  onCancel: () => void;
}) {
  if (slot.semantic?.kind === "enumeration" && slot.schema) {
    return <EnumerationEditor label={slot.label} schema={slot.schema} semantic={slot.semantic} value={slot.value} onChange={onChoose} />;
  }
  return (
    <Tooltip open={error !== undefined} title={error ? `${error} · Escape to cancel` : ""}>
      <TextField
        size="small"
        autoFocus
        value={text}
        error={error !== undefined}
        placeholder={slot.schema?.kind === "byteString" ? "Base64" : undefined}
        slotProps={{ htmlInput: { "aria-label": `Edit ${slot.label}`, spellCheck: false } }}
        onChange={(event) => onText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            onCancel();
          } else if (event.key === "Enter") {
            event.preventDefault();
            onCommit();
          }
        }}
      />
    </Tooltip>
  );
}
