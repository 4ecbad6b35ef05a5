// The typed value editor: one document, every built-in and server type, validated as the user
// types, with every open problem reported to the enclosing dialog.
import Alert from "@mui/material/Alert";
import Button from "@mui/material/Button";
import FormControlLabel from "@mui/material/FormControlLabel";
import MenuItem from "@mui/material/MenuItem";
import Radio from "@mui/material/Radio";
import RadioGroup from "@mui/material/RadioGroup";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  carryNumberTexts,
  copyNumberTexts,
  deepCopyWithNumberTexts,
  numberText,
  numberTextsSymbol,
  parseValueJson,
  removeNumberText,
  setNumberText,
  valueJsonTransport,
} from "../bridge/value-json-transport";
import { Frame, useDraftError } from "../shared/components";
import { normalizeNodeId } from "../shared/node-id";
import { ArrayShapeEditor, ArrayValueTable, ValueEditDialogStack } from "./ArrayEditors";
import { normalizeValueJson } from "./native-values";
import { OptionSetEditor, QualifiedNameEditor, ScalarValueEditor } from "./ScalarEditors";
import { StatusCodeField } from "./StatusCodeEditors";
import {
  changeDataType,
  dataTypeCandidates,
  defaultDimensions,
  defaultFieldValue,
  defaultValue,
  effectiveSchema,
  fieldConstraint,
  isJsonObject,
  isStructureKind,
  isTimestampText,
  lookupSchema,
  scalarAllowed,
  arrayAllowed,
  semanticOfSchema,
  unionSwitchValue,
  markSameValues,
  validateTypedValue,
  type IntegerSemantic,
  type JsonObject,
  type SchemaRegistry,
  type TypedValueDocument,
  type ValueConstraint,
  type ValueSchema,
} from "./typed-value";
import { BridgeContext } from "../shared/bridge-context";
import { resolveDataType } from "./useValueSchemas";
import { nestedEnvelopeDocument, valueEncodingConverter } from "./valueEncodingConverter";
import type { NodeSelectionConstraint } from "../shared/node-selection-constraint";
import { NodeIdBrowser, NodeIdField } from "./node-id-widgets";
import {
  BaseDepthContext,
  DataTypeField,
  EditorDepthContext,
  FieldMessage,
  EditorRegistryContext,
  IncludeField,
  NodeIdConstraintContext,
  structureDataTypes,
  ValueFrame,
  ValueGroup,
} from "./value-editor-parts";
import { ValueDetails } from "./ValueDetails";

export const maximumTypedFieldDepth = 8;
const maximumShapeSwitchElements = 10000;

export interface TypedValueEditorProps {
  document: TypedValueDocument;
  value?: JsonObject;
  readOnly?: boolean;
  allowDataTypeChange?: boolean;
  onSelectDataTypeNode?: (nodeId: string) => void;
  /** What a NodeId value may name, for the node picker of NodeId fields. */
  nodeIdConstraint?: NodeSelectionConstraint;
  onChange?: (value: JsonObject, runtimeDataTypeId?: string, registry?: SchemaRegistry) => void;
  onValidationChange?: (message: string | undefined) => void;
}

const has = (object: object, key: string) => Object.prototype.hasOwnProperty.call(object, key);

/** A value is array-shaped when it is an array, or a null standing for one. */
export function isArrayShaped(value: unknown, dimensions: readonly number[] | undefined, constraint?: ValueConstraint): boolean {
  if (Array.isArray(value)) return true;
  if (value !== null) return false;
  return (dimensions !== undefined && dimensions.length > 0) || (arrayAllowed(constraint) && !scalarAllowed(constraint));
}

export function useNativeNumberTexts(document: TypedValueDocument, value: JsonObject, onTexts: (value: JsonObject) => void): void {
  const bridge = useContext(BridgeContext);
  const latest = useRef(onTexts);
  latest.current = onTexts;
  useEffect(() => {
    if (!bridge || !document.schemaComplete) return;
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout>;
    // The search runs after the change has shown, in slices of a few milliseconds: on an array
    // of 100,000 numbers it would otherwise hold one frame for a tenth of a second.
    const search = findNumberWithoutText(value, 0);
    const step = () => {
      const started = performance.now();
      let outcome = search.next();
      while (!outcome.done && performance.now() - started < numberSearchSliceMilliseconds) outcome = search.next();
      if (!outcome.done) timer = setTimeout(step, 0);
      else if (outcome.value) encode();
    };
    const encode = () => {
      valueEncodingConverter(bridge)
        .convert({
          direction: "encode",
          encoding: "json",
          format: document.standalone ? "raw" : "dataValue",
          value: valueJsonTransport(value),
          dataTypeId: document.runtimeDataTypeId || document.dataTypeId,
          ...(document.standalone ? { standalone: true } : {}),
        })
        .then((result) => {
          if (cancelled || typeof result.encodedValue !== "string") return;
          const encoded = parseValueJson(document.standalone ? `{"Value":${result.encodedValue}}` : result.encodedValue);
          const next = deepCopyWithNumberTexts(value);
          if (attachTexts(next, encoded, 0)) {
            markSameValues(next, value);
            latest.current(next);
          }
        })
        .catch(() => undefined);
    };
    timer = setTimeout(step, 100);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [bridge, document, value]);
}

const numberSearchSliceMilliseconds = 8;
const numberSearchStride = 2048;

/** Whether a number lacks its native text; pauses (yields) every few thousand members. */
function* findNumberWithoutText(value: unknown, depth: number): Generator<void, boolean> {
  if (depth > 64 || typeof value !== "object" || value === null) return false;
  // By index: the keys of a large array as strings cost more than the search itself.
  const array = Array.isArray(value) ? (value as unknown[]) : undefined;
  const keys = array ? undefined : Object.keys(value);
  const count = array ? array.length : (keys as string[]).length;
  for (let index = 0; index < count; index += 1) {
    if (index % numberSearchStride === numberSearchStride - 1) yield;
    const key = array ? index : (keys as string[])[index];
    const member: unknown = (value as Record<string | number, unknown>)[key];
    if (typeof member === "number") {
      if (numberText(value, key) === undefined) return true;
    } else if (typeof member === "object" && member !== null && (yield* findNumberWithoutText(member, depth + 1))) {
      return true;
    }
  }
  return false;
}

/** A copy of the envelope with every member but "Value" copied with its digits, in its order. */
function envelopeWithPayload(envelope: JsonObject, payload: unknown): JsonObject {
  const next: JsonObject = {};
  const put = (key: string, member: unknown) => Object.defineProperty(next, key, { value: member, enumerable: true, configurable: true, writable: true });
  for (const key of Object.keys(envelope)) put(key, key === "Value" ? payload : deepCopyWithNumberTexts(envelope[key]));
  if (!has(next, "Value")) put("Value", payload);
  return next;
}

const ownsNumberTexts = (value: object) => Object.prototype.hasOwnProperty.call(value, numberTextsSymbol);

/**
 * Gives a payload that replaces another the digits of the numbers it kept. An array without a
 * record of its own takes the replaced array's record in one copy; an array with one (the
 * element table copies the record before it changes an element) keeps it. Only elements that
 * are new objects are walked, so an edit of one element of a large array stays cheap.
 */
function carryPayloadTexts(previous: unknown, next: unknown): void {
  if (!Array.isArray(previous) || !Array.isArray(next)) {
    carryNumberTexts(previous, next);
    return;
  }
  if (!ownsNumberTexts(next)) copyNumberTexts(previous, next);
  for (let index = 0; index < next.length; index += 1) {
    const member: unknown = next[index];
    const earlier: unknown = previous[index];
    if (isContainer(member) && member !== earlier) carryNumberTexts(earlier, member);
  }
}

function attachTexts(target: unknown, source: unknown, depth: number): boolean {
  if (depth > 64 || !isContainer(target) || !isContainer(source)) return false;
  let attached = false;
  // An array by index: the keys of a large array as strings cost more than the walk itself.
  const keys: readonly (string | number)[] = Array.isArray(target) ? indexRange(target.length) : Object.keys(target);
  for (const key of keys) {
    const member = (target as Record<string | number, unknown>)[key];
    const other = (source as Record<string | number, unknown>)[key];
    if (typeof member === "number" && typeof other === "number" && numberText(target, key) === undefined) {
      const text = numberText(source, key);
      if (text !== undefined && Object.is(other, member)) {
        try {
          setNumberText(target, key, text);
          attached = true;
        } catch {
          // A text that does not match stays unused.
        }
      }
    } else if (attachTexts(member, other, depth + 1)) {
      attached = true;
    }
  }
  return attached;
}

const isContainer = (value: unknown): value is object => typeof value === "object" && value !== null;

function indexRange(length: number): number[] {
  const indexes = new Array<number>(length);
  for (let index = 0; index < length; index += 1) indexes[index] = index;
  return indexes;
}

export function TypedValueEditor({
  document,
  value: given,
  readOnly = false,
  allowDataTypeChange = true,
  onSelectDataTypeNode,
  nodeIdConstraint,
  onChange,
  onValidationChange,
}: TypedValueEditorProps) {
  const value = given ?? document.value;
  const outer = useContext(EditorRegistryContext);
  const [loaded, setLoaded] = useState<ReadonlyMap<string, ValueSchema>>(() => new Map());
  const registry = useMemo(() => {
    const merged = new Map(document.schemasById);
    for (const [id, schema] of outer.registry ?? []) if (!merged.has(id)) merged.set(id, schema);
    for (const [id, schema] of loaded) merged.set(id, schema);
    return merged;
  }, [document.schemasById, outer.registry, loaded]);
  const addSchemas = useCallback(
    (schemas: readonly ValueSchema[]) => {
      if (schemas.length === 0) return;
      setLoaded((previous) => {
        const next = new Map(previous);
        for (const schema of schemas) next.set(schema.id, schema);
        return next;
      });
      outer.addSchemas(schemas);
    },
    [outer],
  );
  const view = useMemo(() => ({ ...document, schemasById: registry }), [document, registry]);
  const shown = effectiveSchema(view) ?? lookupSchema(registry, document.runtimeDataTypeId) ?? lookupSchema(registry, document.dataTypeId);
  const semantic = document.integerSemantic ?? semanticOfSchema(shown);
  const hasPayload = document.valueKind === "variant" || (typeof value.UaType === "number" && value.UaType !== 0);
  const removedPayload = useRef<JsonObject | undefined>(undefined);
  const editable = !readOnly && hasPayload && shown?.complete === true;
  const validation = useMemo(
    () => validateTypedValue({ ...view, runtimeDataTypeId: shown?.id ?? document.runtimeDataTypeId }, value),
    [view, shown, document.runtimeDataTypeId, value],
  );
  const message = validation.valid ? undefined : validation.errors.join(" · ");
  useDraftError(readOnly ? undefined : message);
  const reportValidation = useRef(onValidationChange);
  reportValidation.current = onValidationChange;
  useEffect(() => reportValidation.current?.(message), [message]);

  const emit = (next: JsonObject, runtimeId?: string) => onChange?.(next, runtimeId, loaded.size > 0 ? registry : undefined);
  useNativeNumberTexts(document, value, (next) => emit(next));

  const dimensions = Array.isArray(value.Dimensions) ? (value.Dimensions as number[]) : undefined;
  const setPayload = (payload: unknown, nextDimensions?: number[], text?: string) => {
    // The payload replaces "Value", so the old one is not copied; the new one takes the digits
    // of the numbers it kept (a recorded digit only applies while its number is unchanged).
    const next = copyNumberTexts(value, envelopeWithPayload(value, payload));
    carryPayloadTexts(value.Value, payload);
    if (text !== undefined && typeof payload === "number") {
      try {
        setNumberText(next, "Value", text);
      } catch {
        // The number keeps its own text.
      }
    }
    if (Array.isArray(payload) || (payload === null && nextDimensions && nextDimensions.length > 0)) {
      if (nextDimensions) next.Dimensions = nextDimensions;
      else delete next.Dimensions;
    } else {
      delete next.Dimensions;
    }
    emit(next);
  };

  const candidates = useMemo(() => dataTypeCandidates(view), [view]);
  const showShape =
    shown !== undefined &&
    (shown.kind !== "variant" || document.standalone === true) &&
    scalarAllowed(document.constraint) &&
    arrayAllowed(document.constraint);
  const arrayShaped = isArrayShaped(value.Value, dimensions, document.constraint);

  const switchShape = (toArray: boolean) => {
    if (!shown) return;
    const next = deepCopyWithNumberTexts(value);
    removeNumberText(next, "Value");
    if (toArray) {
      const shape = defaultDimensions(document.constraint);
      const count = shape.reduce((product, size) => product * size, 1);
      const create = document.constraint.fixedDimensions && Number.isSafeInteger(count) && count <= maximumShapeSwitchElements;
      next.Value = create ? Array.from({ length: count }, () => defaultValue(shown, registry, 0, !document.standalone)) : [];
      next.Dimensions = shape;
    } else {
      next.Value = defaultValue(shown, registry, 0, !document.standalone);
      delete next.Dimensions;
    }
    emit(next);
  };

  const registryContext = useMemo(() => ({ registry, addSchemas }), [registry, addSchemas]);
  const dataTypeField = (
    <DataTypeField
      schema={shown}
      candidates={candidates}
      readOnly={readOnly || !allowDataTypeChange}
      disabled={!hasPayload}
      onSelect={(schema) => emit(changeDataType(view, value, schema), schema.id)}
      onSelectDataTypeNode={allowDataTypeChange ? onSelectDataTypeNode : undefined}
    />
  );

  if (readOnly) {
    return (
      <EditorRegistryContext.Provider value={registryContext}>
        <div className="xq-value-editor" data-read-only="true">
          {dataTypeField}
          <Frame title="Value" density="compact">
            <ValueDetails document={view} value={value} />
          </Frame>
        </div>
      </EditorRegistryContext.Provider>
    );
  }

  return (
    <EditorRegistryContext.Provider value={registryContext}>
      <NodeIdConstraintContext.Provider value={nodeIdConstraint}>
      <ValueEditDialogStack>
        <div className="xq-value-editor">
          <section aria-label="Type and dimensions" className="xq-value-type-section">
            {dataTypeField}
            {showShape && (
              <RadioGroup row aria-label="Value shape" value={arrayShaped ? "array" : "scalar"} onChange={(event) => switchShape(event.target.value === "array")}>
                <FormControlLabel value="scalar" control={<Radio size="small" disabled={!editable} />} label="Scalar" />
                <FormControlLabel value="array" control={<Radio size="small" disabled={!editable} />} label="Array or matrix" />
              </RadioGroup>
            )}
            {arrayShaped && shown && (
              <ArrayShapeEditor
                elements={Array.isArray(value.Value) ? value.Value : null}
                dimensions={dimensions ?? (Array.isArray(value.Value) ? [value.Value.length] : defaultDimensions(document.constraint))}
                constraint={document.constraint}
                readOnly={!editable}
                makeDefault={() => defaultValue(shown, registry, 0, !document.standalone)}
                onApply={(elements, shape) => setPayload(elements, shape)}
              />
            )}
            {message && <Alert severity="error">{message}</Alert>}
          </section>
          <section aria-label="Value payload">
            <ValueFrame
              include={
                document.valueKind === "dataValue"
                  ? {
                      checked: hasPayload,
                      onChange: (checked) => {
                        const next = deepCopyWithNumberTexts(value);
                        if (!checked) {
                          removedPayload.current = { UaType: value.UaType, Value: value.Value, ...(value.Dimensions ? { Dimensions: value.Dimensions } : {}) };
                          delete next.UaType;
                          delete next.Value;
                          delete next.Dimensions;
                        } else {
                          const restored = removedPayload.current ?? {
                            UaType: shown?.variantType ?? 1,
                            Value: shown ? defaultValue(shown, registry) : false,
                          };
                          Object.assign(next, restored);
                        }
                        emit(next);
                      },
                    }
                  : undefined
              }
            >
              {hasPayload && (
                <ValueFieldEditor
                  label="Value"
                  schema={shown}
                  semantic={semantic}
                  registry={registry}
                  value={value.Value}
                  nativeText={typeof value.Value === "number" ? numberText(value, "Value") : undefined}
                  readOnly={!editable}
                  constraint={document.constraint}
                  dimensions={dimensions}
                  dimensionsInHeader
                  envelope={!document.standalone}
                  onChange={(payload, nextDimensions, text) => setPayload(payload, nextDimensions ?? dimensions, text)}
                />
              )}
            </ValueFrame>
          </section>
          {document.valueKind === "dataValue" && (
            <DataValueMetadataEditor document={document} value={value} readOnly={readOnly} onChange={(next) => emit(next)} />
          )}
        </div>
      </ValueEditDialogStack>
      </NodeIdConstraintContext.Provider>
    </EditorRegistryContext.Provider>
  );
}

// ---- Field editor -------------------------------------------------------------------------

export interface ValueFieldEditorProps {
  label: string;
  schema?: ValueSchema;
  semantic?: IntegerSemantic;
  registry: SchemaRegistry;
  value: unknown;
  nativeText?: string;
  readOnly?: boolean;
  depth?: number;
  constraint?: ValueConstraint;
  dimensions?: readonly number[];
  dimensionsInHeader?: boolean;
  envelope?: boolean;
  dataTypeField?: ReactNode;
  /** The editor sits inside an optional field's "Include" checkbox. */
  optionalContent?: boolean;
  onChange: (value: unknown, dimensions?: number[], nativeText?: string) => void;
}

export function ValueFieldEditor(props: ValueFieldEditorProps) {
  const { label, schema, semantic, registry, value, readOnly, constraint, dimensions, onChange } = props;
  const contextDepth = useContext(EditorDepthContext);
  const baseDepth = useContext(BaseDepthContext);
  const depth = props.depth ?? 0;
  const arrayShaped = isArrayShaped(value, dimensions, constraint);
  const kind = schema?.kind;
  const activeSemantic = semantic ?? (arrayShaped ? undefined : semanticOfSchema(schema));
  if (kind === "qualifiedName" && !arrayShaped) return <QualifiedNameEditor value={value} readOnly={readOnly} onChange={(next) => onChange(next)} />;
  if (!schema) return <JsonValueEditor reason="The datatype schema for this branch is unavailable." value={value} readOnly onChange={onChange} />;
  if (depth > maximumTypedFieldDepth) {
    return (
      <JsonValueEditor reason={`Typed fields stop after ${maximumTypedFieldDepth} nested levels.`} value={value} schema={schema} readOnly={readOnly} onChange={onChange} />
    );
  }
  if (arrayShaped) {
    const shape = dimensions && dimensions.length > 0 ? [...dimensions] : Array.isArray(value) ? [value.length] : defaultDimensions(constraint ?? { dataTypeId: schema.id, valueRank: 1, arrayDimensions: [] });
    const elements = Array.isArray(value) ? value : [];
    return (
      <ValueGroup label={`${label} array`}>
        {!props.dimensionsInHeader && (
          <ArrayShapeEditor
            elements={Array.isArray(value) ? value : null}
            dimensions={shape}
            constraint={constraint}
            readOnly={readOnly}
            makeDefault={() => defaultValue(schema, registry, 1, props.envelope ?? false)}
            onApply={(next, nextShape) => onChange(next, nextShape)}
          />
        )}
        <ArrayValueTable
          label={label}
          elements={elements}
          dimensions={shape.length > 1 ? shape : undefined}
          schema={schema}
          semantic={semantic}
          registry={registry}
          readOnly={readOnly}
          onChange={(next) => onChange(next, shape.length > 1 ? shape : undefined)}
        />
      </ValueGroup>
    );
  }
  if (activeSemantic?.kind === "optionSet") {
    return (
      <ValueGroup label={contextDepth === 0 && depth === 0 ? activeSemantic.name : label}>
        <OptionSetEditor
          semantic={activeSemantic}
          value={value}
          readOnly={readOnly}
          onChange={(next) => onChange(next)}
          dataTypeField={depth > 0 ? <DataTypeField schema={schema} candidates={[]} readOnly /> : props.dataTypeField}
        />
      </ValueGroup>
    );
  }
  if (
    ["localizedText", "variant", "dataValue", "extensionObject", "diagnosticInfo"].includes(schema.kind) &&
    (value === null || isJsonObject(value))
  ) {
    return <StructuredValueEditor {...props} depth={depth} value={value ?? {}} schema={schema} />;
  }
  if (isJsonObject(value) && isStructureKind(schema.kind) && !schema.fields) {
    return <JsonValueEditor reason="No field schema is available for this structured value." value={value} schema={schema} readOnly={readOnly || !schema.complete} onChange={onChange} />;
  }
  if ((kind === "nodeId" || kind === "expandedNodeId") && (value === null || typeof value === "string")) {
    return (
      <NodeIdValueEditor
        label={label}
        value={value}
        expanded={kind === "expandedNodeId"}
        readOnly={readOnly}
        nested={contextDepth > baseDepth || depth > 0}
        onChange={(next) => onChange(next)}
      />
    );
  }
  if (!schema.fields || !isJsonObject(value)) {
    return (
      <ScalarValueEditor
        label={label}
        hideLabel={label === "Value" && depth === 0}
        nested={props.optionalContent}
        schema={schema}
        semantic={activeSemantic}
        value={value}
        nativeText={props.nativeText}
        readOnly={readOnly}
        onChange={(next, text) => onChange(next, undefined, text)}
      />
    );
  }
  return <StructureEditor {...props} depth={depth} schema={schema} value={value} />;
}

// Inside structures a NodeId is a field with a picker button; the value itself gets the whole
// editor with the tree of the connected server above it.
function NodeIdValueEditor({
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

function StructureEditor({
  label,
  schema,
  registry,
  value,
  readOnly,
  depth = 0,
  onChange,
}: ValueFieldEditorProps & { schema: ValueSchema; value: JsonObject }) {
  const wrapped = isJsonObject(value.UaBody);
  const body = (wrapped ? value.UaBody : value) as JsonObject;
  const fields = schema.fields ?? [];
  const writeBody = (nextBody: JsonObject) => {
    // Envelope members such as "UaTypeId" survive a rewrite of the body.
    const kept: JsonObject = {};
    for (const key of Object.keys(body)) if (key.startsWith("Ua")) kept[key] = body[key];
    const merged = carryNumberTexts(body, { ...kept, ...nextBody });
    onChange(wrapped ? { ...value, UaBody: merged } : merged);
  };
  const withField = (name: string, member: unknown, text?: string) => {
    const next: JsonObject = deepCopyWithNumberTexts(body);
    if (member === undefined) delete next[name];
    else next[name] = member;
    removeNumberText(next, name);
    if (text !== undefined && typeof member === "number") {
      try {
        setNumberText(next, name, text);
      } catch {
        // The number keeps its own text.
      }
    }
    writeBody(next);
  };
  if (schema.kind === "union") {
    const activeIndex = fields.findIndex((field) => has(body, field.name));
    const active = activeIndex >= 0 ? fields[activeIndex] : undefined;
    const activeSchema = active ? lookupSchema(registry, active.dataTypeId) : undefined;
    return (
      <ValueGroup label={label}>
        <TextField
          select
          size="small"
          label="Active member"
          value={active ? active.name : ""}
          disabled={readOnly}
          slotProps={{ select: { displayEmpty: true, inputProps: { "aria-label": "Active member" } } }}
          onChange={(event) => {
            const field = fields.find((entry) => entry.name === event.target.value);
            const next: JsonObject = {};
            for (const key of Object.keys(body)) if (key.startsWith("Ua")) next[key] = body[key];
            if (field) next[field.name] = defaultFieldValue(field, registry, depth);
            onChange(wrapped ? { ...value, UaBody: next } : next);
          }}
        >
          <MenuItem value="">None (switch 0)</MenuItem>
          {fields.map((field, index) => (
            <MenuItem key={field.name} value={field.name}>{`${field.name} (switch ${unionSwitchValue(field, index)})`}</MenuItem>
          ))}
        </TextField>
        {active && (
          <ValueFieldEditor
            label={active.name}
            schema={activeSchema}
            semantic={active.integerSemantic}
            registry={registry}
            value={body[active.name]}
            nativeText={typeof body[active.name] === "number" ? numberText(body, active.name) : undefined}
            readOnly={readOnly || !activeSchema}
            depth={depth + 1}
            constraint={fieldConstraint(active)}
            onChange={(member, _dimensions, text) => withField(active.name, member, text)}
          />
        )}
      </ValueGroup>
    );
  }
  return (
    <ValueGroup label={label}>
      {fields.map((field) => {
        const fieldSchema = lookupSchema(registry, field.dataTypeId);
        const present = has(body, field.name);
        if (readOnly && field.isOptional && !present) return null;
        const shownValue = present ? body[field.name] : defaultFieldValue(field, registry, depth);
        const editor = (
          <ValueFieldEditor
            key={field.name}
            label={field.name}
            schema={fieldSchema}
            semantic={field.integerSemantic}
            registry={registry}
            value={shownValue}
            nativeText={present && typeof shownValue === "number" ? numberText(body, field.name) : undefined}
            readOnly={readOnly || (field.isOptional && !present) || !fieldSchema}
            depth={depth + 1}
            constraint={fieldConstraint(field)}
            optionalContent={field.isOptional}
            onChange={(member, _dimensions, text) => withField(field.name, member, text)}
          />
        );
        if (!field.isOptional) return editor;
        return (
          <IncludeField
            key={field.name}
            label={field.name}
            checked={present}
            disabled={readOnly}
            onChange={(checked) => withField(field.name, checked ? shownValue : undefined)}
          >
            {editor}
          </IncludeField>
        );
      })}
    </ValueGroup>
  );
}

// ---- Structured built-ins -----------------------------------------------------------------

const diagnosticMembers: [string, string][] = [
  ["SymbolicId", "i=6"],
  ["NamespaceUri", "i=6"],
  ["Locale", "i=6"],
  ["LocalizedText", "i=6"],
  ["AdditionalInfo", "i=12"],
  ["InnerStatusCode", "i=19"],
  ["InnerDiagnosticInfo", "i=25"],
];

export function StructuredValueEditor(props: ValueFieldEditorProps & { schema: ValueSchema }) {
  const { label, schema, registry, readOnly, depth = 0, onChange } = props;
  const frameDepth = useContext(EditorDepthContext);
  const value = (isJsonObject(props.value) ? props.value : {}) as JsonObject;
  const member = (name: string, next: unknown) => {
    const copy: JsonObject = deepCopyWithNumberTexts(value);
    if (next === undefined) delete copy[name];
    else copy[name] = next;
    onChange(carryNumberTexts(value, copy));
  };
  switch (schema.kind) {
    case "localizedText":
      return (
        <ValueGroup label={label}>
          {(["Locale", "Text"] as const).map((name) => (
            <IncludeField key={name} label={name} stacked checked={has(value, name)} disabled={readOnly} onChange={(checked) => member(name, checked ? "" : undefined)}>
              <TextField
                size="small"
                fullWidth
                label={name}
                value={typeof value[name] === "string" ? value[name] : ""}
                placeholder={value[name] === null ? "Null" : undefined}
                multiline={name === "Text"}
                minRows={name === "Text" ? 4 : undefined}
                slotProps={{ htmlInput: { readOnly, "aria-label": name } }}
                onChange={(event) => member(name, event.target.value)}
              />
            </IncludeField>
          ))}
        </ValueGroup>
      );
    case "variant":
    case "dataValue": {
      const nested = nestedEnvelopeDocument(value, schema.kind, registry);
      return (
        <ValueGroup label={label}>
          <EditorDepthContext.Provider value={frameDepth + 1}>
            <TypedValueEditor document={nested} value={value} readOnly={readOnly} onChange={(next) => onChange(next)} />
          </EditorDepthContext.Provider>
        </ValueGroup>
      );
    }
    case "extensionObject":
      return <ExtensionObjectEditor {...props} value={value} />;
    case "diagnosticInfo":
      return (
        <ValueGroup label={label}>
          {diagnosticMembers.map(([name, typeId]) => {
            if (readOnly && !has(value, name)) return null;
            const memberSchema = lookupSchema(registry, typeId);
            return (
              <IncludeField
                key={name}
                label={name}
                checked={has(value, name)}
                disabled={readOnly}
                onChange={(checked) => member(name, checked ? (memberSchema && typeId !== "i=25" ? defaultValue(memberSchema, registry) : null) : undefined)}
              >
                {typeId === "i=19" ? (
                  <StatusCodeField value={value[name] as never} readOnly={readOnly} onChange={(next) => member(name, next)} />
                ) : typeId === "i=25" ? (
                  <JsonValueEditor reason="Nested DiagnosticInfo." value={value[name]} schema={memberSchema} readOnly={readOnly} onChange={(next) => member(name, next)} />
                ) : (
                  <ValueFieldEditor
                    label={name}
                    schema={memberSchema}
                    registry={registry}
                    value={value[name]}
                    readOnly={readOnly}
                    depth={depth + 1}
                    onChange={(next) => member(name, next)}
                  />
                )}
              </IncludeField>
            );
          })}
        </ValueGroup>
      );
    default:
      return <JsonValueEditor reason={`No structured ${schema.name} editor is available.`} value={value} schema={schema} readOnly={readOnly} onChange={onChange} />;
  }
}

function loadableStructure(schema: ValueSchema | undefined): boolean {
  return schema !== undefined && schema.complete && schema.variantType === 22 && isStructureKind(schema.kind);
}

export function ExtensionObjectEditor(props: ValueFieldEditorProps & { schema: ValueSchema; value: JsonObject }) {
  const { label, registry, value, readOnly, depth = 0, onChange } = props;
  const bridge = useContext(BridgeContext);
  const { addSchemas } = useContext(EditorRegistryContext);
  const [problem, setProblem] = useState<string | undefined>(undefined);
  const editable = !readOnly;
  const typeId = typeof value.UaTypeId === "string" ? value.UaTypeId : undefined;
  const bodySchema = typeId ? lookupSchema(registry, typeId) : undefined;
  const decoded = value.UaEncoding === undefined;
  useEffect(() => {
    if (!editable || !bridge) return;
    let live = true;
    resolveDataType(bridge).then(
      (schemas) => live && addSchemas(schemas),
      (error: unknown) => live && setProblem(error instanceof Error ? error.message : String(error)),
    );
    return () => {
      live = false;
    };
  }, [editable, bridge, addSchemas]);
  useEffect(() => {
    if (!bridge || !typeId || bodySchema || !decoded) return;
    let live = true;
    resolveDataType(bridge, typeId).then(
      (schemas) => live && addSchemas(schemas),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [bridge, typeId, bodySchema, decoded, addSchemas]);
  const structures = [...registry.values()].filter(loadableStructure).sort((a, b) => a.name.localeCompare(b.name));
  const choose = (schema: ValueSchema | undefined) => {
    if (!loadableStructure(schema)) {
      setProblem("Select a concrete structure or union, not an ExtensionObject wrapper.");
      return;
    }
    setProblem(undefined);
    onChange(defaultValue(schema as ValueSchema, registry, depth + 1, true));
  };
  // A node picked in the address space that the registry does not hold yet is loaded first; its
  // value is made once the registry that reaches this editor holds it, so the defaults of its
  // fields and every later change see the loaded types.
  const [loading, setLoading] = useState<{ id: string; loaded: boolean } | undefined>(undefined);
  const loadSequence = useRef(0);
  useEffect(() => () => void (loadSequence.current += 1), []);
  useDraftError(loading ? "Loading datatype…" : undefined);
  const pickNode = (nodeId: string) => {
    loadSequence.current += 1;
    setLoading(undefined);
    const known = lookupSchema(registry, nodeId);
    if (known) {
      choose(known);
      return;
    }
    if (!bridge) {
      setProblem("Datatype loading requires the application connection.");
      return;
    }
    const request = loadSequence.current;
    const id = normalizeNodeId(nodeId);
    setProblem(undefined);
    setLoading({ id, loaded: false });
    resolveDataType(bridge, id).then(
      (schemas) => {
        if (request !== loadSequence.current) return;
        if (!loadableStructure(schemas.find((schema) => schema.id === id))) {
          setLoading(undefined);
          setProblem("The selected datatype is not a supported concrete structure or union.");
          return;
        }
        addSchemas(schemas);
        setLoading({ id, loaded: true });
      },
      (error: unknown) => {
        if (request !== loadSequence.current) return;
        setLoading(undefined);
        setProblem(error instanceof Error ? error.message : String(error));
      },
    );
  };
  const arrived = loading?.loaded ? lookupSchema(registry, loading.id) : undefined;
  useEffect(() => {
    if (!arrived) return;
    setLoading(undefined);
    choose(arrived);
    // Runs once per loaded type: `choose` is a new function on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [arrived]);
  return (
    <ValueGroup label={label}>
      <DataTypeField
        label="Body DataType"
        pickerConstraint={structureDataTypes}
        schema={bodySchema}
        candidates={structures}
        readOnly={readOnly}
        onSelect={(schema) => choose(schema)}
        onSelectDataTypeNode={pickNode}
      />
      {loading && <FieldMessage tone="info" message="Loading datatype…" />}
      {problem && <Alert severity="error">{problem}</Alert>}
      {loadableStructure(bodySchema) && decoded ? (
        <ValueFieldEditor
          label="Body"
          schema={bodySchema}
          registry={registry}
          value={value}
          readOnly={readOnly}
          depth={depth + 1}
          onChange={(next) => onChange(isJsonObject(next) ? { UaTypeId: typeId, ...next } : next)}
        />
      ) : typeId ? (
        <>
          <Typography variant="body2">Encoded body is read-only. Select a datatype to replace it with a decoded value.</Typography>
          <pre className="xq-json xq-code-block">{valueJsonTransport(value, 2)}</pre>
        </>
      ) : (
        <Typography variant="body2">Select the concrete datatype for this ExtensionObject.</Typography>
      )}
    </ValueGroup>
  );
}

export function JsonValueEditor({
  reason,
  value,
  schema,
  readOnly,
  onChange,
}: {
  reason: string;
  value: unknown;
  schema?: ValueSchema;
  readOnly?: boolean;
  onChange: (value: unknown) => void;
}) {
  const bridge = useContext(BridgeContext);
  const editable = !readOnly && bridge !== undefined && schema !== undefined;
  const original = valueJsonTransport(value === undefined ? null : value, 2);
  const [text, setText] = useState(original);
  const [error, setError] = useState<string | undefined>(undefined);
  const [applying, setApplying] = useState(false);
  const sequence = useRef(0);
  useEffect(() => {
    sequence.current += 1;
    setText(original);
    setError(undefined);
    setApplying(false);
  }, [original]);
  const changed = text !== original;
  useDraftError(editable && changed ? (error ?? "Apply the JSON changes") : undefined);
  const scalarFormat = schema && !Array.isArray(value) && ["variant", "dataValue", "diagnosticInfo"].includes(schema.kind);
  return (
    <div className="xq-value-json">
      <Typography variant="body2">{`${reason} ${editable ? "Edit as reversible JSON." : "Read-only JSON preview."}`}</Typography>
      <TextField
        multiline
        minRows={3}
        fullWidth
        size="small"
        value={text}
        error={error !== undefined}
        helperText={error}
        slotProps={{ htmlInput: { readOnly: !editable, className: "xq-mono", "aria-label": "Reversible JSON", spellCheck: false } }}
        onChange={(event) => setText(event.target.value)}
      />
      {editable && (
        <Button
          size="small"
          variant="outlined"
          disabled={applying || !changed}
          onClick={() => {
            const request = ++sequence.current;
            setApplying(true);
            normalizeValueJson(bridge, { valueJson: text, dataTypeId: schema.id, format: scalarFormat ? "scalar" : "raw" }).then(
              (result) => {
                if (request !== sequence.current) return;
                setApplying(false);
                const next = scalarFormat ? result.value : isJsonObject(result.value) ? (result.value.Value ?? null) : null;
                onChange(next);
              },
              (failure: unknown) => {
                if (request !== sequence.current) return;
                setApplying(false);
                setError(failure instanceof Error ? failure.message : String(failure));
              },
            );
          }}
        >
          Apply JSON
        </Button>
      )}
    </div>
  );
}

// ---- DataValue metadata -------------------------------------------------------------------

function originalMember(document: TypedValueDocument, name: string): unknown {
  try {
    const original = parseValueJson(document.originalValueJson);
    return isJsonObject(original) ? original[name] : undefined;
  } catch {
    return undefined;
  }
}

function TimestampFrame({
  kind,
  value,
  document,
  readOnly,
  onChange,
}: {
  kind: "Source" | "Server";
  value: JsonObject;
  document: TypedValueDocument;
  readOnly?: boolean;
  onChange: (value: JsonObject) => void;
}) {
  const member = `${kind}Timestamp`;
  const pico = `${kind}Picoseconds`;
  const set = (changes: Record<string, unknown>) => {
    const next = deepCopyWithNumberTexts(value);
    for (const [key, entry] of Object.entries(changes)) {
      if (entry === undefined) delete next[key];
      else next[key] = entry;
    }
    onChange(next);
  };
  const [text, setText] = useState<string | undefined>(undefined);
  const shown = text ?? (typeof value[member] === "string" ? (value[member] as string) : "");
  const error = text !== undefined && !(isTimestampText(text) || !Number.isNaN(Date.parse(text))) ? "Enter an ISO 8601 timestamp" : undefined;
  useDraftError(readOnly ? undefined : error);
  const label = `${kind} timestamp`;
  return (
    <Frame density="compact" title={label}>
      <IncludeField
        label={label}
        checked={has(value, member)}
        disabled={readOnly}
        onChange={(checked) => set({ [member]: checked ? (originalMember(document, member) ?? new Date().toISOString()) : undefined })}
      >
        <TextField
          size="small"
          label={label}
          value={shown}
          error={error !== undefined}
          helperText={error}
          slotProps={{ htmlInput: { readOnly, className: "xq-mono", "aria-label": label } }}
          onChange={(event) => {
            setText(event.target.value);
            if (isTimestampText(event.target.value)) set({ [member]: event.target.value });
          }}
          onBlur={() => !error && setText(undefined)}
        />
        <IncludeField
          label={`${kind} picoseconds`}
          checked={has(value, pico)}
          disabled={readOnly}
          onChange={(checked) => set({ [pico]: checked ? (originalMember(document, pico) ?? 0) : undefined })}
        >
          <TextField
            size="small"
            type="number"
            label="Picoseconds"
            value={String(value[pico] ?? 0)}
            slotProps={{ htmlInput: { min: 0, max: 9999, readOnly, "aria-label": "Picoseconds" } }}
            onChange={(event) => {
              const next = Number(event.target.value);
              if (/^[0-9]{1,4}$/.test(event.target.value) && next <= 9999) set({ [pico]: next });
            }}
          />
        </IncludeField>
        {!readOnly && (
          <Button
            size="small"
            aria-label={`Use current time for ${kind.toLowerCase()} timestamp`}
            onClick={() => {
              setText(undefined);
              set({ [member]: new Date().toISOString(), ...(has(value, pico) ? { [pico]: 0 } : {}) });
            }}
          >
            Current time
          </Button>
        )}
      </IncludeField>
    </Frame>
  );
}

export function DataValueMetadataEditor({
  document,
  value,
  readOnly,
  onChange,
}: {
  document: TypedValueDocument;
  value: JsonObject;
  readOnly?: boolean;
  onChange: (value: JsonObject) => void;
}) {
  const setStatus = (status: unknown) => {
    const next = deepCopyWithNumberTexts(value);
    if (status === undefined) delete next.Status;
    else next.Status = status;
    onChange(next);
  };
  return (
    <section aria-label="DataValue metadata" className="xq-value-metadata">
      <Frame density="compact" title="StatusCode">
        <IncludeField label="StatusCode" checked={has(value, "Status")} disabled={readOnly} onChange={(checked) => setStatus(checked ? (originalMember(document, "Status") ?? {}) : undefined)}>
          <StatusCodeField value={value.Status as never} readOnly={readOnly} onChange={setStatus} />
        </IncludeField>
      </Frame>
      <TimestampFrame kind="Source" value={value} document={document} readOnly={readOnly} onChange={onChange} />
      <TimestampFrame kind="Server" value={value} document={document} readOnly={readOnly} onChange={onChange} />
    </section>
  );
}
