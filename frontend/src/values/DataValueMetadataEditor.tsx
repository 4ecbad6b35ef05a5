// The members of a DataValue around its value: the StatusCode and the source and server
// timestamps with their picoseconds, each included or left out on its own.
import Button from "@mui/material/Button";
import TextField from "@mui/material/TextField";
import { useState } from "react";
import { deepCopyWithNumberTexts, parseValueJson } from "../bridge/value-json-transport";
import { Frame, useDraftError } from "../shared/components";
import { StatusCodeField } from "./StatusCodeEditors";
import { isJsonObject, type JsonObject, type TypedValueDocument } from "./typed-value";
import { isTimestampText } from "./value-text";
import { IncludeField } from "./value-editor-parts";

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
        checked={Object.hasOwn(value, member)}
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
          checked={Object.hasOwn(value, pico)}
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
              set({ [member]: new Date().toISOString(), ...(Object.hasOwn(value, pico) ? { [pico]: 0 } : {}) });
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
        <IncludeField label="StatusCode" checked={Object.hasOwn(value, "Status")} disabled={readOnly} onChange={(checked) => setStatus(checked ? (originalMember(document, "Status") ?? {}) : undefined)}>
          <StatusCodeField value={value.Status as never} readOnly={readOnly} onChange={setStatus} />
        </IncludeField>
      </Frame>
      <TimestampFrame kind="Source" value={value} document={document} readOnly={readOnly} onChange={onChange} />
      <TimestampFrame kind="Server" value={value} document={document} readOnly={readOnly} onChange={onChange} />
    </section>
  );
}
