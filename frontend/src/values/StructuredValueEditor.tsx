// The structured built-in types (LocalizedText, Variant, DataValue, ExtensionObject and
// DiagnosticInfo), each member included or left out on its own.
import TextField from "@mui/material/TextField";
import { useContext } from "react";
import { carryNumberTexts, deepCopyWithNumberTexts } from "../bridge/value-json-transport";
import { StatusCodeField } from "./StatusCodeEditors";
import { defaultValue, isJsonObject, type JsonObject } from "./typed-value";
import { lookupSchema, type ValueSchema } from "./value-schema";
import { nestedEnvelopeDocument } from "./valueEncodingConverter";
import { EditorDepthContext, IncludeField, ValueGroup } from "./value-editor-parts";
import { TypedValueEditor } from "./TypedValueEditor";
import { ExtensionObjectEditor } from "./ExtensionObjectEditor";
import { ValueFieldEditor, type ValueFieldEditorProps } from "./ValueFieldEditor";
import { JsonValueEditor } from "./JsonValueEditor";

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
            <IncludeField key={name} label={name} stacked checked={Object.hasOwn(value, name)} disabled={readOnly} onChange={(checked) => member(name, checked ? "" : undefined)}>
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
            if (readOnly && !Object.hasOwn(value, name)) return null;
            const memberSchema = lookupSchema(registry, typeId);
            return (
              <IncludeField
                key={name}
                label={name}
                checked={Object.hasOwn(value, name)}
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
