// What the four address-space dialogs share: the form grid, the NodeId rows, the error
// line and the runner that sends one request while the dialog is busy.
import Box from "@mui/material/Box";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { NodeIdField, type NodeSelectionConstraint } from "../address-space";
import { LabelledField } from "../shared/components";
import { showOperationFeedback } from "../shared/operation-feedback";
import { endsCutOff } from "../shared/status-code";

export function FormRows({ children }: { children?: ReactNode }) {
  return (
    <Box
      className="xq-node-management-form"
      sx={{ display: "grid", gridTemplateColumns: "max-content minmax(0, 1fr)", alignItems: "center", columnGap: 2, rowGap: 1.5 }}
    >
      {children}
    </Box>
  );
}

export interface NodeIdRowProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  constraint?: NodeSelectionConstraint;
  disabled?: boolean;
  expanded?: boolean;
  browseEnabled?: boolean;
}

/** A labelled NodeId row: the id as text, changed through the "Select NodeId" dialog. */
export function NodeIdRow({ label, value, onChange, constraint, disabled = false, expanded, browseEnabled }: NodeIdRowProps) {
  return (
    <LabelledField label={label}>
      <NodeIdField
        label={label}
        externalLabel
        value={value}
        constraint={constraint}
        disabled={disabled}
        expanded={expanded}
        browseEnabled={browseEnabled}
        onChange={(next) => onChange(next ?? "")}
      />
    </LabelledField>
  );
}

/** A value shown read-only in a form row, monospaced. */
export function ReadOnlyRow({ label, value }: { label: string; value: string }) {
  return (
    <LabelledField label={label}>
      <TextField size="small" fullWidth value={value} slotProps={{ htmlInput: { className: "xq-mono", readOnly: true } }} />
    </LabelledField>
  );
}

// The line sits below a form that may be taller than the dialog: a new message is scrolled
// into view, so an Apply that was refused never looks like one that did nothing.
export function ErrorLine({ message }: { message?: string }) {
  const line = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (message) line.current?.scrollIntoView?.({ block: "nearest" });
  }, [message]);
  if (!message) return null;
  return (
    <Typography ref={line} variant="body2" className="xq-error-text" role="alert" sx={{ overflowWrap: "anywhere" }}>
      {message}
    </Typography>
  );
}

export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The edit a dialog sends, as a note names it: "Delete Node" and the node it is about. */
export interface EditSubject {
  operation: string;
  nodeId: string;
}

/**
 * Tells an edit the lost connection cut off in a note of the window: the loss closes the
 * dialog, which then cannot say that the edit may have been made.
 */
export function tellCutOff(subject: EditSubject, message: string): void {
  if (endsCutOff(message)) showOperationFeedback(`${subject.operation} not confirmed`, `${subject.nodeId}: ${message}`, "error");
}

/**
 * Runs one request at a time for a dialog: busy meanwhile, the error cleared first and set on
 * failure. Success is reported only when the request finished while the dialog still shows the
 * same input (a reset in between drops the late answer).
 */
export function useDialogRunner(resetKey: unknown) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const generation = useRef(0);
  useEffect(() => {
    generation.current += 1;
    setBusy(false);
    setError(undefined);
  }, [resetKey]);
  useEffect(() => () => void (generation.current += 1), []);
  const run = useCallback(async (request: () => Promise<void>, onSuccess: () => void, subject: EditSubject) => {
    const mine = ++generation.current;
    setBusy(true);
    setError(undefined);
    try {
      await request();
      if (mine !== generation.current) return;
      setBusy(false);
      onSuccess();
    } catch (failure) {
      tellCutOff(subject, messageOf(failure));
      if (mine !== generation.current) return;
      setBusy(false);
      setError(messageOf(failure));
    }
  }, []);
  return { busy, error, setError, run };
}
