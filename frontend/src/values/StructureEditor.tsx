import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import {
  carryNumberTexts,
  deepCopyWithNumberTexts,
  numberText,
  removeNumberText,
  setNumberText,
} from "../bridge/value-json-transport";
import { defaultFieldValue, fieldConstraint, isJsonObject, unionSwitchValue, type JsonObject } from "./typed-value";
import { lookupSchema, type ValueSchema } from "./value-schema";
import { IncludeField, ValueGroup } from "./value-editor-parts";
import { ValueFieldEditor, type ValueFieldEditorProps } from "./ValueFieldEditor";

/** The fields of a structure, or the active member of a union. */
export function StructureEditor({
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
    const activeIndex = fields.findIndex((field) => Object.hasOwn(body, field.name));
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
        const present = Object.hasOwn(body, field.name);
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
