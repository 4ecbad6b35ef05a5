// Application components shared by the panes: copy buttons, grid cells, tables, the splitter,
// field wrappers and the standard dialog with its draft-error scope.
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import Dialog, { type DialogProps } from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import FormControl from "@mui/material/FormControl";
import IconButton from "@mui/material/IconButton";
import InputLabel from "@mui/material/InputLabel";
import OutlinedInput from "@mui/material/OutlinedInput";
import Popover from "@mui/material/Popover";
import TextField from "@mui/material/TextField";
import { Tooltip } from "./Tooltip";
import Typography from "@mui/material/Typography";
import ContentCopyIcon from "@mui/icons-material/ContentCopy";
import InfoOutlinedIcon from "@mui/icons-material/InfoOutlined";
import {
  cloneElement,
  useEffect,
  useId,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactElement,
  type ReactNode,
} from "react";
import { valueJsonTransport } from "../../bridge/value-json-transport";
import { qualifyBrowseName, stripNamespaceZero } from "../opcua-text";
import { showOperationFeedback } from "../operation-feedback";
import { DraftErrorProvider, useDraftError, useDraftErrors } from "./draft-errors";
import { isValidNumberDraft } from "./kit-model";
import { InfoButton, JsonBlock } from "./ui";

export { Splitter, type SplitterProps } from "./Splitter";

export { DraftScope, useDraftError, useDraftErrors, useDraftValidity } from "./draft-errors";

/** `value` may be a function: a text that is costly to make (a hex dump of megabytes) is made on the click. */
export function CopyButton({ value, label = "Copy" }: { value: string | (() => string); label?: string }) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(typeof value === "function" ? value() : value);
      showOperationFeedback("Copied", undefined, "success");
    } catch {
      showOperationFeedback("Copy unavailable", "Select the text and copy it manually.", "error");
    }
  };
  return (
    <Tooltip title={label}>
      <IconButton size="small" aria-label={label} onClick={() => void copy()}>
        <ContentCopyIcon fontSize="inherit" />
      </IconButton>
    </Tooltip>
  );
}

/**
 * A small icon button named by its tooltip. The span carries the tooltip's pointer handlers,
 * which a disabled button would not receive.
 */
export function IconAction({ label, icon, disabled, onClick }: { label: string; icon: ReactNode; disabled?: boolean; onClick: () => void }) {
  return (
    <Tooltip title={label}>
      <span>
        <IconButton size="small" aria-label={label} disabled={disabled} onClick={onClick}>
          {icon}
        </IconButton>
      </span>
    </Tooltip>
  );
}

export function NodeIdCell({ value }: { value?: unknown }) {
  return <span className="xq-mono">{stripNamespaceZero(String(value ?? ""))}</span>;
}

export function BrowseNameCell({ value }: { value?: unknown }) {
  return <span className="xq-mono">{qualifyBrowseName(String(value ?? ""))}</span>;
}

export function ValueTable({ rows }: { rows: readonly { label: string; value: string }[] }) {
  return (
    <table className="xq-value-table" style={{ "--xq-grid-row-height": "28px" } as CSSProperties}>
      <tbody>
        {rows.map((row) => (
          <tr key={row.label}>
            <th scope="row">{row.label}</th>
            <td title={row.value}>{row.value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function JsonDialog({
  open,
  title,
  value,
  onClose,
}: {
  open: boolean;
  title: ReactNode;
  value: unknown;
  onClose: () => void;
}) {
  const titleId = useId();
  return (
    <Dialog open={open} onClose={onClose} maxWidth="md" aria-labelledby={titleId}>
      <DialogTitle id={titleId}>{title}</DialogTitle>
      <DialogContent>
        <JsonBlock>{open ? valueJsonTransport(value, 2) : ""}</JsonBlock>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}

export interface TitleStatus {
  tone: "success" | "error" | (string & {});
  text: ReactNode;
}

export interface StandardDialogProps {
  open: boolean;
  title: ReactNode;
  children?: ReactNode;
  busy?: boolean;
  applyLabel?: string;
  applyDisabled?: boolean;
  onApply?: () => void;
  onClose: () => void;
  maxWidth?: DialogProps["maxWidth"];
  fullWidth?: boolean;
  showCancel?: boolean;
  cancelLabel?: string;
  leadingActions?: ReactNode;
  titleInfo?: ReactNode;
  titleInfoLabel?: string;
  titleStatus?: TitleStatus;
  contentLayout?: "flow" | "views";
  /**
   * Draws the closed dialog whole into this element, which is outside the document, instead of
   * drawing nothing: a dialog made ahead (`DialogMadeAhead`). Being closed, it is never among
   * the page's open dialogs, so it neither takes the focus nor the keys of the one that is open.
   */
  offPageIn?: HTMLElement;
}

const statusColor = (tone: string) =>
  tone === "success" ? "success.main" : tone === "error" ? "error.main" : "info.main";

// The one-line fields in which Enter means "done": a multi-line field takes it as a new line,
// and a button, checkbox or list acts on it itself.
const singleLineInputTypes = new Set(["", "text", "search", "url", "tel", "email", "password", "number"]);

/**
 * Whether Enter in this dialog stands for its default button: a plain Enter in one of its own
 * single-line fields that nothing nearer has taken (a field that finds endpoints on Enter, a
 * list's choice, a grid's cell editor) and that is not part of a composition.
 */
function entersDefaultAction(event: KeyboardEvent<HTMLElement>): boolean {
  if (event.key !== "Enter" || event.defaultPrevented || event.nativeEvent.isComposing) return false;
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  const target = event.target;
  if (!(target instanceof HTMLInputElement) || !singleLineInputTypes.has(target.type)) return false;
  // Menus and nested dialogs render into portals but bubble through the React tree.
  if (!event.currentTarget.contains(target)) return false;
  return target.closest('[role="grid"], [role="treegrid"]') === null;
}

export function StandardDialog({
  open,
  title,
  children,
  busy = false,
  applyLabel = "Apply",
  applyDisabled = false,
  onApply,
  onClose,
  maxWidth = "sm",
  fullWidth = false,
  showCancel = true,
  cancelLabel = "Cancel",
  leadingActions,
  titleInfo,
  titleInfoLabel = "Dialog information",
  titleStatus,
  contentLayout = "flow",
  offPageIn,
}: StandardDialogProps) {
  const titleId = useId();
  const { reportDraftError, invalidDraft } = useDraftErrors();
  const applyButton = useRef<HTMLButtonElement>(null);
  const enteredField = useRef<HTMLElement | null>(null);
  const [enterPresses, setEnterPresses] = useState(0);
  // Enter takes the path of a click on the apply button: the field loses the focus first, so
  // what a field settles on blur (a namespace typed as text, the attributes prepared for a new
  // browse name) is in the state before the button acts on the next render.
  const submitOnEnter = (event: KeyboardEvent<HTMLElement>) => {
    if (!entersDefaultAction(event)) return;
    const button = applyButton.current;
    if (!button || button.disabled) return;
    event.preventDefault();
    enteredField.current = event.target as HTMLElement;
    button.focus({ preventScroll: true });
    setEnterPresses((count) => count + 1);
  };
  useEffect(() => {
    if (enterPresses === 0) return;
    const button = applyButton.current;
    const field = enteredField.current;
    enteredField.current = null;
    if (button && !button.disabled) button.click();
    // What the blur settled made the input invalid: the user goes on typing where they were.
    else if (field?.isConnected) field.focus({ preventScroll: true });
  }, [enterPresses]);
  return (
    <Dialog
      open={open}
      onClose={(_event, reason) => {
        if (busy && (reason === "escapeKeyDown" || reason === "backdropClick")) return;
        onClose();
      }}
      aria-labelledby={titleId}
      maxWidth={maxWidth}
      fullWidth={fullWidth}
      slotProps={{ paper: { sx: { overflow: "hidden" }, onKeyDown: submitOnEnter } }}
      {...(offPageIn ? { container: offPageIn, keepMounted: true } : null)}
    >
      <DraftErrorProvider reportDraftError={reportDraftError} valid={!invalidDraft}>
        <DialogTitle component="div" sx={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 1 }}>
          <Typography component="h2" variant="h6" id={titleId}>
            {title}
          </Typography>
          {titleInfo != null && <InfoButton label={titleInfoLabel}>{titleInfo}</InfoButton>}
          {titleStatus && (
            <Typography
              variant="body2"
              role={titleStatus.tone === "error" ? "alert" : "status"}
              sx={{
                ml: "auto",
                maxWidth: "75%",
                textAlign: "right",
                overflowWrap: "anywhere",
                borderLeft: 3,
                borderLeftStyle: "solid",
                borderLeftColor: statusColor(titleStatus.tone),
                pl: 1,
              }}
            >
              {titleStatus.text}
            </Typography>
          )}
        </DialogTitle>
        {contentLayout === "views" ? (
          children
        ) : (
          <DialogContent className="xq-scroll" inert={busy} tabIndex={-1}>
            <div className="xq-dialog-grid">{children}</div>
          </DialogContent>
        )}
        <DialogActions disableSpacing sx={{ flexWrap: "wrap", gap: 1 }}>
          {leadingActions != null && (
            <Box
              inert={busy}
              sx={{ mr: "auto", flex: "1 1 220px", display: "flex", flexWrap: "wrap", gap: 1 }}
            >
              {leadingActions}
            </Box>
          )}
          {showCancel && (
            <Button onClick={onClose} disabled={busy}>
              {cancelLabel}
            </Button>
          )}
          <Button
            ref={applyButton}
            variant="contained"
            disabled={busy || applyDisabled || invalidDraft}
            onClick={() => {
              if (!invalidDraft) onApply?.();
            }}
          >
            {applyLabel}
          </Button>
        </DialogActions>
      </DraftErrorProvider>
    </Dialog>
  );
}

export function SectionTitle({ title, actions }: { title: ReactNode; actions?: ReactNode }) {
  return (
    <Box className="xq-section-title">
      <Typography variant="subtitle2" component="span">
        {title}
      </Typography>
      <Box component="span" className="xq-section-title-actions">
        {actions}
      </Box>
    </Box>
  );
}

// Sits inside a field's label: its clicks must not reach the label, which would move the focus
// into the field or flip a checkbox.
export function FieldInfoLabel({ label, info }: { label: string; info?: ReactNode }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const stop = (event: { stopPropagation(): void; preventDefault(): void }) => {
    event.stopPropagation();
    event.preventDefault();
  };
  return (
    <span className="xq-field-info-label">
      {label}
      {info != null && info !== "" && (
        <>
          <Tooltip title={info} placement="right">
            <IconButton
              size="small"
              className="xq-field-info-button"
              aria-label={`About ${label}`}
              onMouseDown={(event) => event.stopPropagation()}
              onClick={(event) => {
                stop(event);
                setAnchor(event.currentTarget);
              }}
            >
              <InfoOutlinedIcon fontSize="inherit" />
            </IconButton>
          </Tooltip>
          <Popover
            open={anchor !== null}
            anchorEl={anchor}
            onClose={() => setAnchor(null)}
            onClick={stop}
            anchorOrigin={{ vertical: "bottom", horizontal: "left" }}
          >
            <Box role="region" aria-label={`About ${label}`} sx={{ p: 2, maxWidth: 360 }}>
              <Typography variant="body2" component="div">
                {info}
              </Typography>
            </Box>
          </Popover>
        </>
      )}
    </span>
  );
}

export function CheckboxField({
  label,
  info,
  checked,
  disabled = false,
  onChange,
}: {
  label: string;
  info?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  const id = useId();
  return (
    <FormControl variant="outlined" size="small" fullWidth disabled={disabled}>
      <InputLabel shrink htmlFor={id}>
        <FieldInfoLabel label={label} info={info} />
      </InputLabel>
      <OutlinedInput
        notched
        label={label}
        // A non-empty value keeps the label in the notch while the box is unchecked.
        value={checked ? "true" : ""}
        inputComponent={CheckboxInput as never}
        inputProps={{ id, checked, onCheckedChange: onChange, "aria-label": label }}
      />
    </FormControl>
  );
}

function CheckboxInput({
  checked,
  onCheckedChange,
  id,
  disabled,
  "aria-label": ariaLabel,
}: {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  id: string;
  disabled?: boolean;
  "aria-label"?: string;
}) {
  return (
    <Checkbox
      size="small"
      // Stands where the input's text would, inside the outline and as high as a small field.
      sx={{ p: 0, my: "8px", mx: "12px", alignSelf: "center" }}
      checked={checked}
      disabled={disabled}
      onChange={(event) => onCheckedChange(event.target.checked)}
      slotProps={{ input: { id, "aria-label": ariaLabel } }}
    />
  );
}

type LabelledChild = ReactElement<{ id?: string; slotProps?: Record<string, Record<string, unknown> | undefined> }>;

export function LabelledField({ label, children }: { label: string; children: LabelledChild }) {
  const id = useId();
  const slotProps = children.props.slotProps ?? {};
  return (
    <>
      <label htmlFor={id}>{label}</label>
      {cloneElement(children, {
        id,
        slotProps: {
          ...slotProps,
          htmlInput: { ...slotProps.htmlInput, "aria-label": label },
          select: {
            ...slotProps.select,
            inputProps: { ...(slotProps.select?.inputProps as object), "aria-label": label },
          },
        },
      })}
    </>
  );
}

export interface NumberFieldProps {
  label?: string;
  info?: ReactNode;
  disabled?: boolean;
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
  integer?: boolean;
  "aria-label"?: string;
  helperText?: ReactNode;
}

export const invalidNumberMessage = "Enter a valid number.";

export function NumberField({
  label,
  info,
  disabled,
  value,
  onChange,
  min,
  max,
  integer = false,
  "aria-label": ariaLabel,
  helperText,
}: NumberFieldProps) {
  const [shownValue, setShownValue] = useState(value);
  const [draft, setDraft] = useState(() => String(value));
  if (!Object.is(shownValue, value)) {
    setShownValue(value);
    setDraft(String(value));
  }
  const valid = isValidNumberDraft(draft, { min, max, integer });
  // A dialog must not apply the last valid number while the field shows something else.
  useDraftError(valid ? undefined : invalidNumberMessage);
  return (
    <TextField
      type="number"
      size="small"
      label={label !== undefined ? <FieldInfoLabel label={label} info={info ?? ""} /> : undefined}
      disabled={disabled}
      value={draft}
      error={!valid}
      helperText={helperText}
      onChange={(event) => {
        const text = event.target.value;
        setDraft(text);
        if (isValidNumberDraft(text, { min, max, integer })) onChange(Number(text));
      }}
      slotProps={{
        htmlInput: { min, max, step: integer ? 1 : "any", "aria-label": ariaLabel ?? label },
      }}
    />
  );
}
