// StatusCode editors: by name, by hexadecimal code and bit field by bit field, and the read-only
// disclosure that the details view shows.
import Alert from "@mui/material/Alert";
import Autocomplete from "@mui/material/Autocomplete";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { useEffect, useState, type ReactNode } from "react";
import { hex8 } from "../shared/opcua-text";
import { CollapsibleFrame, Frame, StandardDialog, useDraftError } from "../shared/components";
import {
  describeStatusCode,
  lookupStatusCode,
  mergeStatusCodeBits,
  parseStatusCodeText,
  renameStatusCode,
  replaceStatusCodeUpperBits,
  searchStatusCodes,
  statusCodeName,
  statusCodeOf,
  statusCodeTable,
  statusCodeWarnings,
  type StatusCodeObject,
  type StatusCodeRow,
  type StatusCodeValue,
} from "../shared/status-code";

export const hexCodeMessage = "Enter 1–8 hexadecimal digits for the StatusCode.";

export function StatusCodeCodeField({
  code,
  disabled = false,
  readOnly = false,
  onChange,
  action,
}: {
  code: number;
  disabled?: boolean;
  readOnly?: boolean;
  onChange: (code: number) => void;
  action?: (hexValid: boolean) => ReactNode;
}) {
  const [text, setText] = useState(() => hex8(code));
  const [query, setQuery] = useState("");
  useEffect(() => {
    if (parseStatusCodeText(text) !== code) setText(hex8(code));
    // Only an outside change of the code resets the text being typed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [code]);
  const valid = parseStatusCodeText(text) !== undefined;
  useDraftError(!valid && !disabled && !readOnly ? hexCodeMessage : undefined);
  const row = lookupStatusCode(code);
  return (
    <div className="xq-value-status-code">
      {readOnly ? (
        <TextField size="small" label="Known StatusCode" value={row?.name ?? "Unknown"} slotProps={{ htmlInput: { readOnly: true, "aria-label": "Known StatusCode" } }} />
      ) : (
        <Autocomplete<StatusCodeRow, false, true>
          size="small"
          options={statusCodeTable as StatusCodeRow[]}
          value={row ?? undefined}
          disableClearable
          disabled={disabled}
          inputValue={query || (row?.name ?? "")}
          onInputChange={(_event, next, reason) => setQuery(reason === "input" ? next : "")}
          filterOptions={(options, state) => (state.inputValue && state.inputValue !== row?.name ? searchStatusCodes(state.inputValue) : options)}
          getOptionLabel={(option) => option.name}
          isOptionEqualToValue={(option, value) => option.code === value.code}
          noOptionsText="No matching StatusCode"
          renderOption={(props, option) => (
            <li {...props} key={option.code}>
              <span className="xq-value-status-option">
                <strong>{option.name}</strong> <span className="xq-mono">{hex8(option.code)}</span>
                <Typography variant="caption" component="span" sx={{ display: "block" }}>
                  {option.description}
                </Typography>
              </span>
            </li>
          )}
          onChange={(_event, next) => {
            setQuery("");
            if (next) onChange(replaceStatusCodeUpperBits(code, next.code));
          }}
          renderInput={(params) => (
            <TextField
              {...params}
              label="Known StatusCode"
              placeholder="Search name, code or description"
              slotProps={{ ...params.slotProps, htmlInput: { ...params.slotProps.htmlInput, "aria-label": "Known StatusCode" } }}
            />
          )}
        />
      )}
      <TextField
        size="small"
        label="Hex code"
        value={text}
        disabled={disabled}
        error={!valid}
        helperText={valid ? undefined : hexCodeMessage}
        slotProps={{ htmlInput: { readOnly, className: "xq-mono", "aria-label": "Hex code", spellCheck: false } }}
        onChange={(event) => {
          setText(event.target.value);
          const parsed = parseStatusCodeText(event.target.value);
          if (parsed !== undefined) onChange(parsed);
        }}
      />
      {action?.(valid)}
    </div>
  );
}

const severityChoices = [
  { label: "Good", bits: 0 },
  { label: "Uncertain", bits: 1 },
  { label: "Bad", bits: 2 },
  { label: "Reserved (3)", bits: 3 },
];
const infoTypeChoices = ["None", "DataValue", "Reserved (2)", "Reserved (3)"];
const limitChoices = ["None", "Low", "High", "Constant"];
const historianChoices = ["Raw", "Calculated", "Interpolated", "Reserved (3)"];

function BitsHexField({
  label,
  value,
  maximum,
  disabled,
  onChange,
}: {
  label: string;
  value: number;
  maximum: number;
  disabled?: boolean;
  onChange: (value: number) => void;
}) {
  const shown = "0x" + value.toString(16).toUpperCase();
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);
  const parsed = parseStatusCodeText(text);
  const problem = parsed === undefined || parsed > maximum ? `Enter a ${label} hexadecimal value up to 0x${maximum.toString(16).toUpperCase()}.` : undefined;
  useDraftError(disabled ? undefined : problem);
  return (
    <TextField
      size="small"
      label={label}
      value={text}
      disabled={disabled}
      error={problem !== undefined}
      helperText={problem}
      slotProps={{ htmlInput: { className: "xq-mono", "aria-label": label } }}
      onChange={(event) => {
        setText(event.target.value);
        const next = parseStatusCodeText(event.target.value);
        if (next !== undefined && next <= maximum) onChange(next);
      }}
    />
  );
}

function BitSelect({
  label,
  choices,
  value,
  disabled,
  onChange,
}: {
  label: string;
  choices: readonly string[];
  value: number;
  disabled?: boolean;
  onChange: (value: number) => void;
}) {
  return (
    <TextField
      select
      size="small"
      label={label}
      value={String(value)}
      disabled={disabled}
      onChange={(event) => onChange(Number(event.target.value))}
      slotProps={{ select: { inputProps: { "aria-label": label } } }}
    >
      {choices.map((choice, index) => (
        <MenuItem key={choice} value={String(index)}>
          {choice}
        </MenuItem>
      ))}
    </TextField>
  );
}

function BitCheckbox({ label, code, mask, disabled, onChange }: { label: string; code: number; mask: number; disabled?: boolean; onChange: (code: number) => void }) {
  return (
    <FormControlLabel
      label={label}
      disabled={disabled}
      control={
        <Checkbox
          size="small"
          checked={(code & mask) !== 0}
          onChange={(event) => onChange(mergeStatusCodeBits(code, mask, event.target.checked ? mask : 0))}
        />
      }
    />
  );
}

export function StatusCodeDetailsEditor({ code, readOnly = false, onChange }: { code: number; readOnly?: boolean; onChange: (code: number) => void }) {
  const set = (mask: number, shift: number) => (value: number) => onChange(mergeStatusCodeBits(code, mask, (value << shift) >>> 0));
  const infoType = (code >>> 10) & 3;
  const dataValueDisabled = readOnly || infoType !== 1;
  const warnings = statusCodeWarnings(code);
  return (
    <div className="xq-value-status-details">
      <StatusCodeCodeField code={code} readOnly={readOnly} onChange={onChange} />
      <Frame title="Status fields" density="compact">
        <BitSelect label="Severity" choices={severityChoices.map((choice) => choice.label)} value={(code >>> 30) & 3} disabled={readOnly} onChange={set(0xc0000000, 30)} />
        <BitsHexField label="SubCode (hex)" value={(code >>> 16) & 0xfff} maximum={0xfff} disabled={readOnly} onChange={set(0x0fff0000, 16)} />
        <TextField size="small" label="Decimal code" value={String(code >>> 0)} slotProps={{ htmlInput: { readOnly: true, "aria-label": "Decimal code" } }} />
        <BitSelect label="InfoType" choices={infoTypeChoices} value={infoType} disabled={readOnly} onChange={set(0xc00, 10)} />
        <BitsHexField label="InfoBits (hex)" value={code & 0x3ff} maximum={0x3ff} disabled={readOnly} onChange={set(0x3ff, 0)} />
        <BitCheckbox label="StructureChanged" code={code} mask={0x8000} disabled={readOnly} onChange={onChange} />
        <BitCheckbox label="SemanticsChanged" code={code} mask={0x4000} disabled={readOnly} onChange={onChange} />
      </Frame>
      <Frame title="DataValue information" density="compact">
        {infoType !== 1 && !readOnly && (
          <Typography variant="caption">Select DataValue as InfoType to edit these fields. Existing bits are retained.</Typography>
        )}
        <BitSelect label="Limit" choices={limitChoices} value={(code >>> 8) & 3} disabled={dataValueDisabled} onChange={set(0x300, 8)} />
        <BitSelect label="Historian origin" choices={historianChoices} value={code & 3} disabled={dataValueDisabled} onChange={set(0x3, 0)} />
        <BitCheckbox label="Overflow" code={code} mask={0x80} disabled={dataValueDisabled} onChange={onChange} />
        <BitCheckbox label="Partial" code={code} mask={0x4} disabled={dataValueDisabled} onChange={onChange} />
        <BitCheckbox label="Extra data" code={code} mask={0x8} disabled={dataValueDisabled} onChange={onChange} />
        <BitCheckbox label="Multi value" code={code} mask={0x10} disabled={dataValueDisabled} onChange={onChange} />
      </Frame>
      {warnings.length > 0 && (
        <Alert severity="warning">
          {warnings.map((warning) => (
            <div key={warning}>{warning}</div>
          ))}
        </Alert>
      )}
    </div>
  );
}

const disclosureOrder = [
  "severity",
  "subCode",
  "structureChanged",
  "semanticsChanged",
  "infoType",
  "infoBits",
  "limit",
  "overflow",
  "historianOrigin",
  "partial",
  "extraData",
  "multiValue",
  "reservedBits",
] as const;

export function splitKeyLabel(key: string): string {
  const spaced = key.replace(/([A-Z])/g, " $1");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

function fieldText(value: unknown): string {
  if (typeof value === "boolean") return value ? "Yes" : "No";
  return String(value);
}

export function StatusDisclosure({ value }: { value: StatusCodeValue | null | undefined }) {
  const code = statusCodeOf(value);
  const description = describeStatusCode(code) as unknown as Record<string, unknown>;
  const row = lookupStatusCode(code);
  return (
    <CollapsibleFrame title={`${statusCodeName(value)} ${hex8(code)}`} density="compact" className="xq-value-status-disclosure">
      {row?.description && <Typography variant="body2">{row.description}</Typography>}
      <table className="xq-value-status-fields">
        <tbody>
          {disclosureOrder
            .filter((key) => key in description)
            .map((key) => (
              <tr key={key}>
                <th scope="row">{splitKeyLabel(key)}</th>
                <td className={key === "subCode" || key === "infoBits" || key === "reservedBits" ? "xq-mono" : undefined}>{fieldText(description[key])}</td>
              </tr>
            ))}
        </tbody>
      </table>
    </CollapsibleFrame>
  );
}

export function StatusCodeField({
  value,
  readOnly = false,
  disabled = false,
  onChange,
}: {
  value: StatusCodeValue | null | undefined;
  readOnly?: boolean;
  disabled?: boolean;
  onChange: (value: StatusCodeObject) => void;
}) {
  const [draft, setDraft] = useState<number | undefined>(undefined);
  if (readOnly) return <StatusDisclosure value={value} />;
  const code = statusCodeOf(value);
  const change = (next: number) => onChange(renameStatusCode(value, next));
  return (
    <>
      <StatusCodeCodeField
        code={code}
        disabled={disabled}
        onChange={change}
        action={(hexValid) => (
          <Button size="small" variant="outlined" disabled={!hexValid || disabled} onClick={() => setDraft(code)}>
            Details
          </Button>
        )}
      />
      {draft !== undefined && (
        <StandardDialog
          open
          title="StatusCode details"
          onClose={() => setDraft(undefined)}
          onApply={() => {
            change(draft);
            setDraft(undefined);
          }}
        >
          <StatusCodeDetailsEditor code={draft} onChange={setDraft} />
        </StandardDialog>
      )}
    </>
  );
}
