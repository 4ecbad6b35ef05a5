// The typed value editor: one document, every built-in and server type, validated as the user
// types, with every open problem reported to the enclosing dialog.
import Alert from "@mui/material/Alert";
import FormControlLabel from "@mui/material/FormControlLabel";
import Radio from "@mui/material/Radio";
import RadioGroup from "@mui/material/RadioGroup";
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import {
  carryNumberTexts,
  copyNumberTexts,
  deepCopyWithNumberTexts,
  numberText,
  numberTextsSymbol,
  removeNumberText,
  setNumberText,
} from "../bridge/value-json-transport";
import { Frame, useDraftError } from "../shared/components";
import { ArrayShapeEditor, ValueEditDialogStack } from "./ArrayEditors";
import {
  changeDataType,
  dataTypeCandidates,
  defaultDimensions,
  defaultValue,
  effectiveSchema,
  scalarAllowed,
  arrayAllowed,
  validateTypedValue,
  type JsonObject,
  type TypedValueDocument,
} from "./typed-value";
import { lookupSchema, semanticOfSchema, type SchemaRegistry, type ValueSchema } from "./value-schema";
import type { NodeSelectionConstraint } from "../shared/node-selection-constraint";
import {
  DataTypeField,
  EditorRegistryContext,
  NodeIdConstraintContext,
  ValueFrame,
} from "./value-editor-parts";
import { ValueDetails } from "./ValueDetails";
import { isArrayShaped } from "./array-shape";
import { useNativeNumberTexts } from "./useNativeNumberTexts";
import { ValueFieldEditor } from "./ValueFieldEditor";
import { DataValueMetadataEditor } from "./DataValueMetadataEditor";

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

/** A copy of the envelope with every member but "Value" copied with its digits, in its order. */
function envelopeWithPayload(envelope: JsonObject, payload: unknown): JsonObject {
  const next: JsonObject = {};
  const put = (key: string, member: unknown) => Object.defineProperty(next, key, { value: member, enumerable: true, configurable: true, writable: true });
  for (const key of Object.keys(envelope)) put(key, key === "Value" ? payload : deepCopyWithNumberTexts(envelope[key]));
  if (!Object.hasOwn(next, "Value")) put("Value", payload);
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
    if (typeof member === "object" && member !== null && member !== earlier) carryNumberTexts(earlier, member);
  }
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
