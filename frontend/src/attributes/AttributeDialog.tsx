// Views and writes one attribute of the selected node as its typed document. The value editor
// belongs to the values feature, whose chunk comes with this one; RolePermissions have their own editor.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import LinearProgress from "@mui/material/LinearProgress";
import Typography from "@mui/material/Typography";
import { useEffect, useMemo, useRef, useState } from "react";
import { NodeBrowsingProvider, nodeSelectionPresets, RolePermissionsEditor } from "../address-space";
import type { BridgeClient } from "../bridge/client";
import type { OperationResult } from "../bridge/messages";
import { StandardDialog } from "../shared/components";
import { afterNextPaint } from "../shared/event-loop";
import { useTypedValueDocument, useValueEditorSurface, validateTypedValue, type SchemaRegistry, type TypedValueDocument } from "../values";
import {
  dialogTitle,
  draftProblem,
  isUnconfirmedWrite,
  editableDataValue,
  rolePermissionsAttribute,
  titleStatus,
  userRolePermissionsAttribute,
  readOnlyReason,
  userAccessLevelAttribute,
  userAccessLevelOf,
  valueAttribute,
  valueConstraintHeading,
  valueConstraintLines,
  type WriteOutcome,
} from "./attribute-dialog-model";

/** What is read of one attribute of the selected node, as its typed document. */
export interface TypedAttributeEntry {
  /** What the pane shows: for a large value only its preview. */
  document?: unknown;
  /** The whole value behind a preview, read when the editor or a copy asks for it. */
  whole?: unknown;
  loading?: boolean;
  saving?: boolean;
  error?: string;
}

export interface AttributeDialogProps {
  attribute: { attributeId: number; name: string };
  /** The node whose attribute this is; the Value's dialog reads its UserAccessLevel. */
  nodeId?: string;
  entry: TypedAttributeEntry | undefined;
  bridge?: BridgeClient;
  /**
   * The Value's UserAccessLevel read, when the opener sent it already: sent ahead of the
   * value's own read, its answer does not wait behind a large value's.
   */
  userAccessRead?: Promise<OperationResult[]>;
  /** Writes the value; false when the server refused it (the entry then holds the reason). */
  onSave?: (attributeId: number, value: unknown, runtimeDataTypeId?: string) => Promise<boolean>;
  /** Reads the attribute again, for the pane and the dialog: after a write whose outcome is unknown. */
  onReload?: (attributeId: number) => void;
  onClose: () => void;
}

// The values feature comes with this one's chunk: the dialog is drawn once, with its editor, and
// never replaced by a second dialog when the editor's code arrives.
const valueEditing = { useValueEditorSurface, useTypedValueDocument, validateTypedValue };
type ValueEditing = typeof valueEditing;

export function AttributeDialog(props: AttributeDialogProps) {
  return <AttributeEditorDialog {...props} editing={valueEditing} />;
}

// The dialog's first frame is drawn in the task of the click that opened it: the progress bar,
// whose running stripes bring style rules and animations of their own, waits for the next task,
// so that frame shows the dialog without a pause.
function Placeholder({ error }: { error?: string }) {
  const [framed, setFramed] = useState(false);
  useEffect(() => {
    let current = true;
    void afterNextPaint().then(() => current && setFramed(true));
    return () => {
      current = false;
    };
  }, []);
  return (
    <Box sx={{ minHeight: 120 }}>
      <Typography variant="body2" color={error ? "error" : "text.secondary"}>
        {error ?? "Reading typed attribute…"}
      </Typography>
      {error || !framed ? null : <LinearProgress aria-label="Reading typed attribute" sx={{ mt: 1 }} />}
    </Box>
  );
}

function ValueConstraints() {
  return (
    <>
      <Typography variant="subtitle2" component="p">
        {valueConstraintHeading}
      </Typography>
      {valueConstraintLines.map(([name, text]) => (
        <Typography key={text} variant="body2" component="p">
          {name ? <strong>{name}</strong> : null}
          {text}
        </Typography>
      ))}
    </>
  );
}

/**
 * The node's UserAccessLevel when the dialog shows its Value: pending until the server answered,
 * then the level, or undefined when it could not be read (the write then tells).
 */
function useUserAccessLevel(
  bridge: BridgeClient | undefined,
  nodeId: string | undefined,
  wanted: boolean,
  sent: Promise<OperationResult[]> | undefined,
): { pending: boolean; level?: number } {
  const [state, setState] = useState<{ pending: boolean; level?: number }>({ pending: wanted && bridge !== undefined && nodeId !== undefined });
  useEffect(() => {
    if (!wanted || !bridge || nodeId === undefined) {
      setState({ pending: false });
      return;
    }
    let current = true;
    setState({ pending: true });
    (sent ?? bridge.sendOperations([{ operation: "ReadTypedValue", nodeId, attributeId: userAccessLevelAttribute }])).then(
      ([answer]) => current && setState({ pending: false, level: answer?.serviceResult === 0 ? userAccessLevelOf(answer.result) : undefined }),
      () => current && setState({ pending: false }),
    );
    return () => {
      current = false;
    };
  }, [bridge, nodeId, wanted, sent]);
  return state;
}

interface Draft {
  value: Record<string, unknown>;
  runtimeDataTypeId: string;
  registry?: SchemaRegistry;
}

function AttributeEditorDialog({ attribute, nodeId, entry, bridge, userAccessRead, onSave, onReload, onClose, editing }: AttributeDialogProps & { editing: ValueEditing }) {
  const { attributeId } = attribute;
  const access = useUserAccessLevel(bridge, nodeId, attributeId === valueAttribute, userAccessRead);
  // A large value is made into its document over a few frames, the placeholder shown meanwhile.
  const parsed = editing.useTypedValueDocument(entry?.document);
  // The editor opens once it is known whether this user may write the value at all, so a draft
  // is never begun and then taken away.
  const document = access.pending ? undefined : parsed;
  const reason = readOnlyReason(attributeId, document, access.level);
  const readOnly = reason !== undefined;
  const [outcome, setOutcome] = useState<WriteOutcome>({ kind: "none" });
  const [problem, setProblem] = useState<string>();
  const [draft, setDraft] = useState<Draft | undefined>();
  const [revision, setRevision] = useState(0);
  const succeeded = useRef(false);
  // A write that finishes after the dialog closed or switched must not touch it.
  const live = useRef(0);
  useEffect(() => {
    const mine = ++live.current;
    return () => {
      if (live.current === mine) live.current++;
    };
  }, []);

  // The draft follows the document alone (the attribute is fixed for the dialog's life). It is
  // begun in the render that brings the document, not in an effect after it: the editor of a
  // million elements is then drawn once, with its draft, instead of once before it and again,
  // remounted, after.
  const [draftOf, setDraftOf] = useState<TypedValueDocument | undefined>(undefined);
  // An unedited value is copied as the server holds it; a large one is read anew for that.
  const [edited, setEdited] = useState(false);
  // The draft this render begins, for the rest of it: React renders it again at once with the
  // new state, and a value's copy is made once, not a second time for this pass's `shown`.
  let begun: { draft: Draft | undefined } | undefined;
  if (draftOf !== document) {
    setDraftOf(document);
    setEdited(false);
    setRevision((count) => count + 1);
    if (!document || succeeded.current) {
      begun = { draft: undefined };
    } else {
      const value = document.valueKind === "dataValue" && !readOnly ? editableDataValue(document.value) : document.value;
      begun = { draft: { value, runtimeDataTypeId: document.runtimeDataTypeId } };
    }
    setDraft(begun.draft);
  }
  const currentDraft = begun ? begun.draft : draft;

  const shown = useMemo<TypedValueDocument | undefined>(() => {
    if (!document) return undefined;
    if (!currentDraft) return readOnly || document.valueKind !== "dataValue" ? document : { ...document, value: editableDataValue(document.value) };
    const schemasById = currentDraft.registry ? new Map([...document.schemasById, ...currentDraft.registry]) : document.schemasById;
    return { ...document, value: currentDraft.value, runtimeDataTypeId: currentDraft.runtimeDataTypeId, schemasById, schemas: [...schemasById.values()] };
  }, [document, currentDraft, readOnly]);

  const roles = attributeId === rolePermissionsAttribute || attributeId === userRolePermissionsAttribute;
  const { editor, clipboardActions } = editing.useValueEditorSurface({
    bridge,
    document: roles ? undefined : shown,
    value: shown?.value,
    revision,
    readOnly,
    allowDataTypeChange: attributeId === valueAttribute,
    nodeIdConstraint: attributeId === 14 ? nodeSelectionPresets.BaseDataType : undefined,
    copySource: !edited && nodeId !== undefined ? { nodeId, attributeId } : undefined,
    onChange: (value, runtimeDataTypeId, registry) => {
      setProblem(undefined);
      setEdited(true);
      setDraft((current) => ({
        value,
        runtimeDataTypeId: runtimeDataTypeId ?? current?.runtimeDataTypeId ?? document?.runtimeDataTypeId ?? "",
        registry: registry ?? current?.registry,
      }));
    },
  });

  const write = async () => {
    if (!document || !shown || !draft || outcome.kind === "writing") return;
    const empty = draftProblem(document.valueKind === "dataValue", draft.value);
    if (empty) {
      setProblem(empty);
      return;
    }
    if (Object.prototype.hasOwnProperty.call(draft.value, "Value") && !roles) {
      const result = editing.validateTypedValue(shown, draft.value);
      if (!result.valid) {
        setProblem(result.errors.join(" · "));
        return;
      }
    }
    setProblem(undefined);
    const mine = live.current;
    setOutcome({ kind: "writing" });
    const changedType = draft.runtimeDataTypeId !== document.runtimeDataTypeId ? draft.runtimeDataTypeId : undefined;
    let saved = false;
    let message: string | undefined;
    try {
      saved = (await onSave?.(attributeId, draft.value, changedType)) === true;
    } catch (error) {
      message = error instanceof Error ? error.message : String(error);
    }
    if (live.current !== mine) return;
    if (saved) {
      succeeded.current = true;
      setDraft(undefined);
      setOutcome({ kind: "success" });
    } else {
      setOutcome({ kind: "failure", message });
    }
  };

  // A refused write leaves its reason in the entry. It is kept with the outcome, so that the
  // read that follows a write of unknown outcome (the server may hold the new value or the old
  // one) replaces the entry without taking the reason away.
  const failureReason = outcome.kind === "failure" && outcome.message === undefined ? entry?.error : undefined;
  const reload = useRef(onReload);
  reload.current = onReload;
  useEffect(() => {
    if (failureReason === undefined) return;
    setOutcome({ kind: "failure", message: failureReason });
    if (isUnconfirmedWrite(failureReason)) reload.current?.(attributeId);
  }, [failureReason, attributeId]);

  const shownOutcome: WriteOutcome =
    outcome.kind === "failure" && outcome.message === undefined && entry?.error ? { kind: "failure", message: entry.error } : outcome;
  const status = titleStatus(shownOutcome, outcome.kind === "none" ? entry?.error : undefined);
  const busy = outcome.kind === "writing" || entry?.saving === true;
  const rolesValue = document ? document.value.Value ?? null : undefined;

  return (
    <StandardDialog
      open
      title={dialogTitle(attribute.name, readOnly)}
      maxWidth="md"
      fullWidth
      busy={busy}
      showCancel={!readOnly}
      cancelLabel={outcome.kind === "success" ? "Close" : "Cancel"}
      applyLabel={readOnly ? "Close" : "Write"}
      applyDisabled={!readOnly && !document}
      onApply={readOnly ? onClose : () => void write()}
      onClose={onClose}
      titleStatus={status}
      titleInfo={attributeId === valueAttribute ? <ValueConstraints /> : undefined}
      titleInfoLabel="Value constraints"
      leadingActions={roles ? undefined : (clipboardActions ?? undefined)}
    >
      {problem ? (
        <Alert severity="error" role="alert">
          {problem}
        </Alert>
      ) : null}
      {document && reason ? (
        <Alert severity="info" role="status">
          {reason}
        </Alert>
      ) : null}
      {!document ? (
        <Placeholder error={entry?.error && !entry.loading ? "Unable to load this attribute." : undefined} />
      ) : roles ? (
        <RolePermissionsEditor
          value={draft ? (draft.value.Value ?? null) : rolesValue}
          readOnly={readOnly}
          bridge={bridge}
          onChange={(list) => {
            setProblem(undefined);
            setDraft((current) => ({
              value: { ...(current?.value ?? document.value), Value: list },
              runtimeDataTypeId: current?.runtimeDataTypeId ?? document.runtimeDataTypeId,
            }));
          }}
        />
      ) : (
        <NodeBrowsingProvider enabled={bridge !== undefined}>{editor}</NodeBrowsingProvider>
      )}
    </StandardDialog>
  );
}
