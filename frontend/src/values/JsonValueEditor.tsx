// A value no typed editor applies to, shown as reversible JSON and applied through the native
// side, which checks it against the value's type.
import Button from "@mui/material/Button";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { useContext, useEffect, useRef, useState } from "react";
import { valueJsonTransport } from "../bridge/value-json-transport";
import { useDraftError } from "../shared/components";
import { normalizeValueJson } from "./native-values";
import { isJsonObject } from "./typed-value";
import { type ValueSchema } from "./value-schema";
import { BridgeContext } from "../shared/bridge-context";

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
