// An ExtensionObject: its body's structure chosen from the known types or picked in the address
// space (loaded before the body is made), a decoded body edited by its fields, an encoded one shown.
import Alert from "@mui/material/Alert";
import Typography from "@mui/material/Typography";
import { useContext, useEffect, useRef, useState } from "react";
import { valueJsonTransport } from "../bridge/value-json-transport";
import { useDraftError } from "../shared/components";
import { normalizeNodeId } from "../shared/node-id";
import { defaultValue, isJsonObject, type JsonObject } from "./typed-value";
import { isStructureKind, lookupSchema, type ValueSchema } from "./value-schema";
import { BridgeContext } from "../shared/bridge-context";
import { resolveDataType } from "./useValueSchemas";
import {
  DataTypeField,
  FieldMessage,
  EditorRegistryContext,
  structureDataTypes,
  ValueGroup,
} from "./value-editor-parts";
import { ValueFieldEditor, type ValueFieldEditorProps } from "./ValueFieldEditor";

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
