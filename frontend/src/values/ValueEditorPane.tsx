// A free-standing value editor: pick a type, edit a value of it, copy or paste it.
import Alert from "@mui/material/Alert";
import Button from "@mui/material/Button";
import { useEffect, useMemo, useRef, useState } from "react";
import type { BridgeClient } from "../bridge/client";
import { normalizeNodeId } from "../shared/node-id";
import { NodeBrowsingProvider } from "./node-id-widgets";
import { DraftScope, SectionTitle } from "../shared/components";
import { useValueEditorSurface } from "./useValueEditorSurface";
import { resolveDataType } from "./useValueSchemas";
import { completeBuiltInSchemas, registryOf, type SchemaRegistry, type ValueSchema } from "./value-schema";
import { standaloneDocument, type JsonObject, type TypedValueDocument } from "./typed-value";

export const serverTypeMessage = "This datatype needs a definition from the current server connection. Re-select it after connecting.";
export const unsupportedTypeMessage = "The bundled OPC UA codec does not support editing this datatype.";

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Pure: the document after the user picked another type in the editor. */
export function documentWithType(document: TypedValueDocument, value: JsonObject, schema: ValueSchema): TypedValueDocument {
  const next: TypedValueDocument = {
    ...document,
    value,
    dataTypeId: schema.id,
    runtimeDataTypeId: schema.id,
    readRuntimeDataTypeId: schema.id,
    schemaComplete: schema.complete,
    writable: schema.complete,
    constraint: { ...document.constraint, dataTypeId: schema.id },
  };
  if (schema.integerSemantic) next.integerSemantic = schema.integerSemantic;
  else delete next.integerSemantic;
  return next;
}

/** Pure: a connection change forgets the server's types; a chosen one stays as an incomplete copy. */
export function withoutServerTypes(document: TypedValueDocument): TypedValueDocument {
  const kept = [...document.schemasById.values()].filter((schema) => !schema.id.startsWith("ns="));
  const current = document.schemasById.get(document.runtimeDataTypeId);
  const schemasById = registryOf(kept);
  if (current && current.id.startsWith("ns=")) {
    schemasById.set(current.id, { ...current, complete: false });
    return { ...document, schemasById, schemas: [...schemasById.values()], schemaComplete: false, writable: false };
  }
  return { ...document, schemasById, schemas: [...schemasById.values()] };
}

export function ValueEditorPane({ bridge, connected, connectionKey }: { bridge: BridgeClient | undefined; connected: boolean; connectionKey?: string }) {
  const [document, setDocument] = useState<TypedValueDocument>(() => {
    const builtIns = completeBuiltInSchemas();
    return standaloneDocument(builtIns[0], builtIns);
  });
  const [revision, setRevision] = useState(0);
  const [loadError, setLoadError] = useState<string | undefined>(undefined);
  const [loading, setLoading] = useState(false);
  const loadSequence = useRef(0);

  useEffect(() => {
    if (!bridge) return;
    let live = true;
    resolveDataType(bridge).then(
      (schemas) => {
        if (!live) return;
        setDocument((current) => {
          const schemasById = new Map(current.schemasById);
          for (const schema of schemas) if (!schemasById.has(schema.id) || schema.complete) schemasById.set(schema.id, schema);
          return { ...current, schemasById, schemas: [...schemasById.values()] };
        });
      },
      (error: unknown) => live && setLoadError(messageOf(error)),
    );
    return () => {
      live = false;
    };
  }, [bridge]);

  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    loadSequence.current += 1;
    setLoading(false);
    setDocument((current) => withoutServerTypes(current));
    setRevision((count) => count + 1);
  }, [connected, connectionKey]);

  const loadType = (nodeId: string) => {
    if (!bridge || !connected) return;
    const request = ++loadSequence.current;
    setLoading(true);
    setLoadError(undefined);
    resolveDataType(bridge, nodeId).then(
      (schemas) => {
        if (request !== loadSequence.current) return;
        setLoading(false);
        const schema = schemas.find((entry) => entry.id === normalizeNodeId(nodeId));
        if (!schema) {
          setLoadError("The datatype definition was not returned");
          return;
        }
        setDocument((current) => {
          const registry = new Map(current.schemasById);
          for (const entry of schemas) registry.set(entry.id, entry);
          return standaloneDocument(schema, registry);
        });
        setRevision((count) => count + 1);
      },
      (error: unknown) => {
        if (request !== loadSequence.current) return;
        setLoading(false);
        setLoadError(messageOf(error));
      },
    );
  };

  const onChange = (value: JsonObject, runtimeDataTypeId?: string, registry?: SchemaRegistry) => {
    setDocument((current) => {
      const schemasById = registry ? new Map([...current.schemasById, ...registry]) : current.schemasById;
      const base = registry ? { ...current, schemasById, schemas: [...schemasById.values()] } : current;
      const schema = runtimeDataTypeId ? schemasById.get(runtimeDataTypeId) : undefined;
      return schema ? documentWithType(base, value, schema) : { ...base, value };
    });
  };

  const { editor, clipboardActions } = useValueEditorSurface({
    bridge,
    document,
    value: document.value,
    revision,
    onChange,
    onSelectDataTypeNode: connected && bridge ? loadType : undefined,
  });

  const notice = useMemo(() => {
    if (document.schemaComplete) return undefined;
    return document.runtimeDataTypeId.startsWith("ns=") ? serverTypeMessage : unsupportedTypeMessage;
  }, [document]);

  const reset = () => {
    const schema = document.schemasById.get(document.runtimeDataTypeId);
    if (schema) setDocument(standaloneDocument(schema, document.schemasById));
    setLoadError(undefined);
    setRevision((count) => count + 1);
  };

  return (
    <section className="xq-value-editor-pane" aria-label="Value Editor">
      <SectionTitle title="Value Editor" />
      {loadError && <Alert severity="error">{loadError}</Alert>}
      {notice && <Alert severity="info">{notice}</Alert>}
      {loading && (
        <Alert severity="info" role="status">
          Loading datatype…
        </Alert>
      )}
      <DraftScope>
        <div className="xq-value-editor-pane-body" inert={loading}>
          <NodeBrowsingProvider enabled={connected}>{editor}</NodeBrowsingProvider>
        </div>
        <footer className="xq-value-editor-pane-footer">
          {clipboardActions}
          <Button size="small" variant="outlined" disabled={loading} onClick={reset}>
            Reset
          </Button>
        </footer>
      </DraftScope>
    </section>
  );
}
