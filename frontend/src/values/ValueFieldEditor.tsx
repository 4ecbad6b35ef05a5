// The editor of one value in a typed value: it chooses by the value's schema and shape between
// the array table, the option set, the structured built-ins, NodeIds, scalars and structures,
// and falls back to reversible JSON where no typed editor applies.
import { useContext, type ReactNode } from "react";
import { ArrayShapeEditor, ArrayValueTable } from "./ArrayEditors";
import { OptionSetEditor, QualifiedNameEditor, ScalarValueEditor } from "./ScalarEditors";
import { defaultDimensions, defaultValue, isJsonObject, type ValueConstraint } from "./typed-value";
import {
  isStructureKind,
  semanticOfSchema,
  type IntegerSemantic,
  type SchemaRegistry,
  type ValueSchema,
} from "./value-schema";
import { BaseDepthContext, DataTypeField, EditorDepthContext, ValueGroup } from "./value-editor-parts";
import { isArrayShaped } from "./array-shape";
import { StructuredValueEditor } from "./StructuredValueEditor";
import { JsonValueEditor } from "./JsonValueEditor";
import { NodeIdValueEditor } from "./NodeIdValueEditor";
import { StructureEditor } from "./StructureEditor";

export const maximumTypedFieldDepth = 8;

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
