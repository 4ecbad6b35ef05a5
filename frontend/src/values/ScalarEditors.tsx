// Editors of single values: text-typed scalars, enumerations, OptionSets and qualified names.
import Alert from "@mui/material/Alert";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { NamespaceField } from "./node-id-widgets";
import { JsonBlock, useDraftError } from "../shared/components";
import { nativeScalarText } from "./native-values";
import { byteSizeText } from "./value-display";
import {
  base64ByteCount,
  decodeIntegerSemantic,
  parseOptionSet,
  setEnumerationValue,
  setIntegerSemanticText,
  setOptionSetHex,
  toggleOptionSetBit,
} from "./integer-semantic";
import { parseQualifiedNameText } from "./value-text";
import { parseScalarText, scalarText } from "./typed-value";
import { type IntegerSemantic, type ValueSchema } from "./value-schema";
import type { StatusCodeValue } from "../shared/status-code";
import { StatusCodeField } from "./StatusCodeEditors";
import { BridgeContext } from "../shared/bridge-context";
import { IncludeField, ValueGroup } from "./value-editor-parts";

export interface ScalarEditorProps {
  label: string;
  hideLabel?: boolean;
  /** Inside an optional field's own checkbox, the null switch must not repeat its name. */
  nested?: boolean;
  schema: ValueSchema;
  semantic?: IntegerSemantic;
  value: unknown;
  nativeText?: string;
  readOnly?: boolean;
  onChange: (value: unknown, nativeText?: string) => void;
}

const textKinds = new Set(["string", "byteString", "xmlElement"]);

export function ScalarValueEditor(props: ScalarEditorProps) {
  const { label, hideLabel, schema, semantic, value, readOnly, onChange } = props;
  if (semantic?.kind === "enumeration") return <EnumerationEditor {...props} semantic={semantic} />;
  if (schema.kind === "boolean") {
    return (
      <FormControlLabel
        label={hideLabel ? (value === true ? "True" : "False") : label}
        disabled={readOnly}
        control={
          <Checkbox size="small" checked={value === true} onChange={(event) => onChange(event.target.checked)} slotProps={{ input: { "aria-label": label } }} />
        }
      />
    );
  }
  if (schema.kind === "statusCode") {
    return (
      <ValueGroup label={label}>
        <StatusCodeField value={value as StatusCodeValue} readOnly={readOnly} onChange={(next) => onChange(next)} />
      </ValueGroup>
    );
  }
  if (textKinds.has(schema.kind)) {
    return (
      <IncludeField
        label={label}
        checkboxLabel={hideLabel || props.nested ? "Non-null value" : undefined}
        checked={value !== null && value !== undefined}
        disabled={readOnly}
        onChange={(checked) => onChange(checked ? "" : null)}
      >
        {typeof value === "string" && value.length > largeTextCharacters ? (
          <LargeTextView label={label} kind={schema.kind} text={value} />
        ) : (
          <ScalarTextField {...props} />
        )}
      </IncludeField>
    );
  }
  return <ScalarTextField {...props} />;
}

// A text field holding megabytes paints no frame for seconds: such a text is shown by its size
// and its beginning, and taken whole by the editor's Copy and Paste.
const largeTextCharacters = 65536;
const largeTextShown = 4096;

function LargeTextView({ label, kind, text }: { label: string; kind: string; text: string }) {
  const bytes = kind === "byteString" ? base64ByteCount(text) : undefined;
  const name = kind === "byteString" ? "ByteString" : kind === "xmlElement" ? "XmlElement" : "String";
  const size = bytes !== undefined ? byteSizeText(bytes) : `${text.length.toLocaleString("en-US")} characters`;
  return (
    <div className="xq-large-text" role="group" aria-label={label}>
      <Typography variant="body2">{`${name}, ${size}: too large to edit as text here. Copy and Paste take the whole value.`}</Typography>
      <JsonBlock>{text.slice(0, largeTextShown) + "…"}</JsonBlock>
      <Typography variant="caption" color="text.secondary">
        {kind === "byteString" ? `The first ${largeTextShown.toLocaleString("en-US")} characters of its Base64 text` : `The first ${largeTextShown.toLocaleString("en-US")} characters`}
      </Typography>
    </div>
  );
}

/** Parses every keystroke; on leaving, a number is replaced by the native side's own digits. */
function ScalarTextField({ label, hideLabel, schema, semantic, value, nativeText, readOnly, onChange }: ScalarEditorProps) {
  const bridge = useContext(BridgeContext);
  const [pending, setPending] = useState<{ text: string; value: unknown; schemaId: string } | undefined>(undefined);
  const [nativeError, setNativeError] = useState<string | undefined>(undefined);
  const sequence = useRef(0);
  const belongs = pending !== undefined && pending.schemaId === schema.id && Object.is(pending.value, value);
  const text = belongs ? pending.text : scalarText(value, schema, nativeText);
  const parsed = belongs ? parseScalarText(pending.text, schema, semantic, value) : undefined;
  const floatWithoutText = typeof value === "number" && (schema.typeKind === 9 || schema.typeKind === 10) && nativeText === undefined;
  const error = parsed && !parsed.valid ? parsed.error : nativeError;
  const exempt = readOnly || value === null || semantic !== undefined || (floatWithoutText && !belongs);
  useDraftError(exempt ? undefined : error);
  useEffect(() => () => void (sequence.current += 1), []);
  return (
    <TextField
      size="small"
      fullWidth
      label={hideLabel ? undefined : label}
      value={text}
      multiline={schema.kind === "xmlElement"}
      minRows={schema.kind === "xmlElement" ? 3 : undefined}
      error={error !== undefined}
      helperText={error}
      // Bytes are typed as their Base64 text, which nothing else in an empty field would say.
      placeholder={schema.kind === "byteString" && !readOnly ? "Base64" : undefined}
      slotProps={{ htmlInput: { readOnly, "aria-label": label, spellCheck: false } }}
      onChange={(event) => {
        const next = event.target.value;
        const result = parseScalarText(next, schema, semantic, value);
        setNativeError(undefined);
        if (result.valid) {
          setPending({ text: next, value: result.value, schemaId: schema.id });
          onChange(result.value);
        } else {
          setPending({ text: next, value, schemaId: schema.id });
        }
      }}
      onBlur={() => {
        if (!belongs || !parsed?.valid) return;
        if (typeof parsed.value !== "number" || !bridge || schema.kind !== "number") {
          setPending(undefined);
          return;
        }
        const request = ++sequence.current;
        nativeScalarText(bridge, parsed.value, schema).then(
          (native) => {
            if (request !== sequence.current) return;
            setPending(undefined);
            onChange(native.value, native.text);
          },
          (failure: unknown) => {
            if (request === sequence.current) setNativeError(failure instanceof Error ? failure.message : String(failure));
          },
        );
      }}
    />
  );
}

const hexDigitsText = /^(?:0[xX])?[0-9a-fA-F]+$/;

export function EnumerationEditor({ label, semantic, value, readOnly, onChange }: ScalarEditorProps & { semantic: IntegerSemantic }) {
  let decoded: ReturnType<typeof decodeIntegerSemantic> | undefined;
  try {
    decoded = decodeIntegerSemantic(value ?? 0, semantic);
  } catch {
    decoded = undefined;
  }
  const decimal = decoded?.decimal.toString() ?? "";
  const [hexText, setHexText] = useState<string | undefined>(undefined);
  const shownHex = hexText ?? decoded?.hex ?? "";
  let hexError: string | undefined;
  if (hexText !== undefined) {
    if (!hexDigitsText.test(hexText.trim())) hexError = "Enter a hexadecimal integer";
    else {
      try {
        setIntegerSemanticText("0x" + hexText.trim().replace(/^0[xX]/, ""), value, semantic);
      } catch (error) {
        hexError = (error as Error).message;
      }
    }
  }
  useDraftError(readOnly ? undefined : hexError);
  const known = semantic.options.some((option) => option.value === decimal);
  return (
    <div className="xq-value-enumeration">
      <TextField
        select
        size="small"
        label={label}
        value={decimal}
        disabled={readOnly}
        slotProps={{ select: { inputProps: { "aria-label": label } } }}
        onChange={(event) => {
          setHexText(undefined);
          onChange(setEnumerationValue(event.target.value, value, semantic));
        }}
      >
        {!known && <MenuItem value={decimal}>{`Custom (${decimal})`}</MenuItem>}
        {semantic.options.map((option) => (
          <MenuItem key={option.value + option.name} value={option.value}>
            {`${option.name} (${option.value})`}
          </MenuItem>
        ))}
      </TextField>
      <TextField
        size="small"
        label="Hex Value"
        value={shownHex}
        error={hexError !== undefined}
        helperText={hexError}
        slotProps={{ htmlInput: { readOnly, className: "xq-mono", "aria-label": "Hex Value" } }}
        onKeyDown={(event) => {
          if (event.key === "Enter" && hexError) event.preventDefault();
        }}
        onChange={(event) => {
          const next = event.target.value;
          setHexText(next);
          if (!hexDigitsText.test(next.trim())) return;
          try {
            onChange(setIntegerSemanticText("0x" + next.trim().replace(/^0[xX]/, ""), value, semantic));
          } catch {
            // The message is derived from the text on the next render.
          }
        }}
        onBlur={() => {
          if (!hexError) setHexText(undefined);
        }}
      />
    </div>
  );
}

function OptionSetHexField({
  label,
  hex,
  width,
  disabled,
  apply,
}: {
  label: string;
  hex: string;
  width: number;
  disabled?: boolean;
  apply: (text: string) => void;
}) {
  const [draft, setDraft] = useState<{ text: string; error: string } | undefined>(undefined);
  useDraftError(disabled ? undefined : draft?.error);
  if (disabled) return <Typography className="xq-mono">{`${label}: ${hex}`}</Typography>;
  return (
    <TextField
      size="small"
      label={label}
      value={draft?.text ?? hex}
      error={draft !== undefined}
      helperText={draft?.error}
      slotProps={{ htmlInput: { className: "xq-mono", "aria-label": label, size: Math.ceil(width / 4) + 8 } }}
      onChange={(event) => {
        const text = event.target.value;
        try {
          apply(text);
          setDraft(undefined);
        } catch (error) {
          setDraft({ text, error: (error as Error).message });
        }
      }}
    />
  );
}

export function OptionSetEditor({
  semantic,
  value,
  readOnly,
  onChange,
  dataTypeField,
}: {
  semantic: IntegerSemantic;
  value: unknown;
  readOnly?: boolean;
  onChange: (value: unknown) => void;
  dataTypeField?: ReactNode;
}) {
  let parsed: ReturnType<typeof parseOptionSet> | undefined;
  let problem: string | undefined;
  try {
    parsed = parseOptionSet(value, semantic);
  } catch (error) {
    problem = (error as Error).message;
  }
  useDraftError(readOnly ? undefined : problem);
  if (!parsed) return <Alert severity="error">{problem}</Alert>;
  const unknownHex = "0x" + parsed.unknownBits.toString(16).toUpperCase().padStart(Math.ceil(parsed.width / 4), "0");
  return (
    <div className="xq-value-option-set">
      {parsed.structured && <Typography variant="caption">First checkbox: apply this bit · Second: bit value</Typography>}
      {semantic.options.map((option) => {
        const mask = BigInt(option.value);
        return (
          <div key={option.value + option.name} className="xq-value-option-row">
            {parsed.structured && (
              <Checkbox
                size="small"
                disabled={readOnly}
                checked={parsed.isValid(mask)}
                onChange={(event) => onChange(toggleOptionSetBit(value, semantic, option.value, event.target.checked, true))}
                slotProps={{ input: { "aria-label": `Apply ${option.name}` } }}
              />
            )}
            <FormControlLabel
              label={option.name}
              disabled={readOnly}
              control={
                <Checkbox
                  size="small"
                  checked={parsed.isSet(mask)}
                  onChange={(event) => onChange(toggleOptionSetBit(value, semantic, option.value, event.target.checked))}
                />
              }
            />
          </div>
        );
      })}
      <div role="group" aria-label="Type and hex value" className="xq-value-option-hex">
        <OptionSetHexField label="Hex Value" hex={parsed.hex} width={parsed.width} disabled={readOnly} apply={(text) => onChange(setOptionSetHex(text, value, semantic))} />
        {parsed.structured && (
          <OptionSetHexField label="Valid bits" hex={parsed.validHex} width={parsed.width} disabled={readOnly} apply={(text) => onChange(setOptionSetHex(text, value, semantic, true))} />
        )}
        {dataTypeField}
        <TextField size="small" label="Unaccounted bits:" value={unknownHex} slotProps={{ htmlInput: { readOnly: true, className: "xq-mono", "aria-label": "Unaccounted bits:" } }} />
      </div>
    </div>
  );
}

export const namespaceIndexMessage = "Namespace index must be 0 through 65535";

export function QualifiedNameEditor({ value, readOnly, onChange }: { value: unknown; readOnly?: boolean; onChange: (value: unknown) => void }) {
  const text = typeof value === "string" ? value : null;
  const parsed = text === null ? { namespaceIndex: 0, name: "" } : parseQualifiedNameText(text);
  // The namespace selector only hands out valid indexes; a value that arrived with a larger
  // one is reported until it is replaced.
  const indexValid = parsed.namespaceIndex <= 65535;
  useDraftError(readOnly || indexValid ? undefined : namespaceIndexMessage);
  const compose = (index: number, name: string) => (index === 0 ? name : `${index}:${name}`);
  return (
    <div className="xq-value-qualified-name">
      <NamespaceField
        label="Namespace index"
        value={indexValid ? parsed.namespaceIndex : 0}
        disabled={readOnly}
        onChange={(index) => onChange(compose(index, parsed.name))}
      />
      {!indexValid && <Typography variant="caption" role="alert" className="xq-value-message">{namespaceIndexMessage}</Typography>}
      <IncludeField label="Name" checked={text !== null} disabled={readOnly} onChange={(checked) => onChange(checked ? compose(parsed.namespaceIndex, "") : null)}>
        <TextField
          size="small"
          label="Name"
          value={parsed.name}
          slotProps={{ htmlInput: { readOnly, "aria-label": "Name" } }}
          onChange={(event) => onChange(compose(parsed.namespaceIndex, event.target.value))}
        />
      </IncludeField>
    </div>
  );
}
