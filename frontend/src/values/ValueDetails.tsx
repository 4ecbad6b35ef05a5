// The read-only view of a value: every member by its description, with copy buttons for the
// texts a user takes elsewhere.
import Typography from "@mui/material/Typography";
import { useContext, useMemo, useState, type ReactNode } from "react";
import { numberText, valueJsonTransport } from "../bridge/value-json-transport";
import { CollapsibleFrame, CopyButton, Frame, JsonBlock, StandardDialog } from "../shared/components";
import type { StatusCodeValue } from "../shared/status-code";
import { ArrayValueTable, ValueEditDialogStack } from "./ArrayEditors";
import { OptionSetEditor } from "./ScalarEditors";
import { splitKeyLabel, StatusDisclosure } from "./StatusCodeEditors";
import { base64ToBytes } from "./integer-semantic";
import { byteStringPreview, describeValue, prettyXml, type ValueSlot } from "./value-display";
import { effectiveSchema, isJsonObject, type TypedValueDocument, type ValuePreview } from "./typed-value";
import { isBase64Text } from "./value-text";
import {
  registryOf,
  schemaOfVariantType,
  semanticOfSchema,
  builtInSchemas,
  type SchemaRegistry,
  type ValueSchema,
} from "./value-schema";
import { TypedValueEditor } from "./TypedValueEditor";
import { BridgeContext } from "../shared/bridge-context";
import { useValueSchemas } from "./useValueSchemas";
import { ValueClipboard, type ValueCopySource } from "./ValueClipboard";
import { EditorDepthContext } from "./value-editor-parts";

export const maximumDetailsDepth = 8;
const textLimit = 2000;
const xmlLimit = 16000;

function detailsRegistry(document: TypedValueDocument, loaded: SchemaRegistry): Map<string, ValueSchema> {
  const registry = registryOf(builtInSchemas.map((schema) => ({ ...schema })));
  for (const [id, schema] of loaded) registry.set(id, schema);
  for (const schema of document.schemasById.values()) {
    if (schema.complete || !registry.has(schema.id)) registry.set(schema.id, schema);
  }
  return registry;
}

export function ValueDetails({ document, value: given }: { document: TypedValueDocument; value?: Record<string, unknown> }) {
  const value = given ?? document.value;
  const values = useMemo(() => [value], [value]);
  const loaded = useValueSchemas(values);
  const registry = useMemo(() => detailsRegistry(document, loaded), [document, loaded]);
  const schema = effectiveSchema({ ...document, schemasById: registry }) ?? schemaOfVariantType(registry, value.UaType);
  const metadata = ["Status", "SourceTimestamp", "SourcePicoseconds", "ServerTimestamp", "ServerPicoseconds"];
  return (
    <ValueEditDialogStack>
      <div className="xq-value-details">
        <DetailsEntry
          label="Value"
          depth={0}
          slot={{
            value: value.Value,
            schema,
            semantic: document.integerSemantic ?? semanticOfSchema(schema),
            registry,
            nativeText: typeof value.Value === "number" ? numberText(value, "Value") : undefined,
            dimensions: Array.isArray(value.Dimensions) ? (value.Dimensions as number[]) : undefined,
          }}
        />
        {document.valueKind === "dataValue" &&
          metadata
            .filter((name) => Object.prototype.hasOwnProperty.call(value, name))
            .map((name) => (
              <DetailsEntry
                key={name}
                label={splitKeyLabel(name)}
                depth={0}
                slot={{ value: value[name], schema: registry.get(name === "Status" ? "i=19" : name.endsWith("Timestamp") ? "i=13" : "i=5"), registry }}
              />
            ))}
      </div>
    </ValueEditDialogStack>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="xq-value-details-row">
      <span className="xq-value-details-label">{label}</span>
      <span className="xq-value-details-text">{children}</span>
    </div>
  );
}

function DetailsGroup({ title, depth, children }: { title: string; depth: number; children: ReactNode }) {
  if (depth === 0) {
    return (
      <Frame title={title} density="compact" role="group" aria-label={title}>
        {children}
      </Frame>
    );
  }
  return (
    <CollapsibleFrame title={title} defaultExpanded={depth <= 2} density="compact" role="group" aria-label={title}>
      {children}
    </CollapsibleFrame>
  );
}

function DetailsEntry({ label, slot, depth }: { label: string; slot: ValueSlot; depth: number }) {
  const registry = slot.registry ?? new Map();
  if (slot.value === undefined) return <Row label={label}>Absent</Row>;
  if (slot.value === null) return <Row label={label}>Null</Row>;
  if (depth > maximumDetailsDepth) {
    const json = valueJsonTransport(slot.value, 2);
    return (
      <DetailsGroup title={label} depth={depth}>
        <Typography variant="body2">{`Depth ${maximumDetailsDepth} reached · reversible JSON`}</Typography>
        <JsonBlock>{json}</JsonBlock>
        <CopyButton value={json} label="Copy JSON" />
      </DetailsGroup>
    );
  }
  const description = describeValue(slot);
  if (description.shape === "array") {
    const elements = slot.value as unknown[];
    const shape = slot.dimensions && slot.dimensions.length > 0 ? slot.dimensions.join(" × ") : String(elements.length);
    return (
      <DetailsGroup title={`${label}: ${description.name}[${shape}] · ${elements.length} elements`} depth={depth}>
        <ArrayValueTable
          label={label}
          elements={elements}
          dimensions={slot.dimensions && slot.dimensions.length > 1 ? slot.dimensions : undefined}
          schema={slot.schema}
          semantic={slot.semantic}
          registry={registry}
          readOnly
          onChange={() => undefined}
        />
      </DetailsGroup>
    );
  }
  const semantic = slot.semantic ?? slot.schema?.integerSemantic;
  if (semantic?.kind === "optionSet" && description.shape !== "opaque") {
    return (
      <DetailsGroup title={semantic.name} depth={depth}>
        <OptionSetEditor semantic={semantic} value={slot.value} readOnly onChange={() => undefined} />
      </DetailsGroup>
    );
  }
  if (description.shape === "opaque") {
    const value = slot.value;
    const body = isJsonObject(value) && value.UaBody !== undefined ? value.UaBody : value;
    const encoding = isJsonObject(value) ? value.UaEncoding : undefined;
    const json = valueJsonTransport(value, 2);
    return (
      <DetailsGroup title={label} depth={depth}>
        <Row label="Encoding">{description.notice}</Row>
        {encoding === 1 && typeof body === "string" ? <ByteStringDetails base64={body} /> : null}
        {encoding === 2 && typeof body === "string" ? <XmlDetails text={body} /> : null}
        <CopyButton value={json} label="Copy JSON" />
      </DetailsGroup>
    );
  }
  if (description.shape === "fields") {
    const members = description.members ?? [];
    return (
      <DetailsGroup title={`${label}: ${description.name}`} depth={depth}>
        {description.notice && <Typography variant="body2">{description.notice}</Typography>}
        {members.length === 0 && <Typography variant="body2">Empty structure</Typography>}
        {members.map((member) =>
          member.text !== undefined ? (
            <Row key={member.name} label={member.label ?? member.name}>
              {member.text}
            </Row>
          ) : (
            <DetailsEntry key={member.name} label={member.label ?? member.name} slot={{ ...member.slot, registry }} depth={depth + 1} />
          ),
        )}
      </DetailsGroup>
    );
  }
  const kind = slot.schema?.kind;
  if (kind === "statusCode") {
    return (
      <Row label={label}>
        <StatusDisclosure value={slot.value as StatusCodeValue} />
      </Row>
    );
  }
  if (kind === "byteString" && typeof slot.value === "string") {
    return (
      <Row label={label}>
        <ByteStringDetails base64={slot.value} />
      </Row>
    );
  }
  if (kind === "xmlElement" && typeof slot.value === "string") {
    return (
      <Row label={label}>
        <XmlDetails text={slot.value} />
      </Row>
    );
  }
  if (kind === "dateTime" && typeof slot.value === "string") {
    const time = Date.parse(slot.value);
    return (
      <Row label={label}>
        <span className="xq-mono" title={Number.isNaN(time) ? "Invalid timestamp" : `Local time: ${new Date(time).toLocaleString()}`}>
          {slot.value}
        </span>
      </Row>
    );
  }
  const text = description.text ?? "";
  const cut = text.length > textLimit;
  return (
    <Row label={label}>
      <span className={description.monospace ? "xq-mono" : undefined} data-state={text === "Empty string" ? "true" : undefined}>
        {cut ? text.slice(0, textLimit) + "…" : text}
      </span>
      {cut && <CopyButton value={text} label="Copy full text" />}
    </Row>
  );
}

function ByteStringDetails({ base64 }: { base64: string }) {
  if (!isBase64Text(base64)) {
    return (
      <>
        <span>Invalid base64</span> <span className="xq-mono">{base64}</span>
      </>
    );
  }
  const preview = byteStringPreview(base64);
  const count = `${preview.length} ${preview.length === 1 ? "byte" : "bytes"}`;
  const hex = () => Array.from(base64ToBytes(base64), (byte) => byte.toString(16).toUpperCase().padStart(2, "0")).join(" ");
  return (
    <span className="xq-value-bytes">
      <span>{preview.length === 0 ? `${count} · Empty ByteString` : count}</span>
      {preview.lines.length > 0 && <JsonBlock>{preview.lines.join("\n")}</JsonBlock>}
      {preview.truncated && <Typography variant="caption">… preview limited to 128 bytes</Typography>}
      <CopyButton value={base64} label="Copy base64" />
      <CopyButton value={hex} label="Copy hex" />
    </span>
  );
}

function XmlDetails({ text }: { text: string }) {
  if (text === "") return <span>Empty XML</span>;
  const pretty = prettyXml(text);
  const cut = pretty.length > xmlLimit;
  return (
    <span className="xq-value-xml">
      <JsonBlock>{cut ? pretty.slice(0, xmlLimit) : pretty}</JsonBlock>
      {cut && <Typography variant="caption">… preview truncated</Typography>}
      <CopyButton value={text} label="Copy original XML" />
    </span>
  );
}

// What a value's first part stands for: the dialog shows the part, a Copy reads the whole value.
function previewNote(preview: ValuePreview, document: TypedValueDocument): string {
  const elements = Array.isArray(document.value.Value);
  const unit = elements ? (preview.shown === 1 ? "element" : "elements") : preview.shown === 1 ? "byte" : "bytes";
  return `${preview.summary} · the first ${preview.shown} ${unit} are shown; Copy reads the whole value.`;
}

export function ValueDetailsDialog({
  open,
  title,
  document,
  source,
  onClose,
}: {
  open: boolean;
  title: ReactNode;
  document: TypedValueDocument;
  /** Where the value was read from; a large one is copied from there. */
  source?: ValueCopySource;
  onClose: () => void;
}) {
  const bridge = useContext(BridgeContext);
  const depth = useContext(EditorDepthContext);
  const [rawOpen, setRawOpen] = useState(false);
  return (
    <StandardDialog
      open={open}
      title={title}
      onClose={onClose}
      onApply={onClose}
      applyLabel="Close"
      showCancel={false}
      maxWidth="md"
      fullWidth
      leadingActions={bridge ? <ValueClipboard bridge={bridge} document={document} readOnly source={source} onPaste={() => undefined} /> : undefined}
    >
      {document.preview && (
        <Typography variant="body2" color="text.secondary" role="note">
          {previewNote(document.preview, document)}
        </Typography>
      )}
      <EditorDepthContext.Provider value={depth + 1}>
        <TypedValueEditor document={document} readOnly allowDataTypeChange={false} />
      </EditorDepthContext.Provider>
      <CollapsibleFrame title="Raw reversible JSON" expanded={rawOpen} onExpandedChange={setRawOpen} density="compact">
        {rawOpen && <JsonBlock>{valueJsonTransport(document.value, 2)}</JsonBlock>}
      </CollapsibleFrame>
    </StandardDialog>
  );
}
