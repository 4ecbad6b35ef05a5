// Adds one node under a parent: the form, and the attribute structure of the chosen class,
// prepared by the native side and edited with the typed value editor.
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import { useEffect, useRef, useState } from "react";
import type { BridgeClient } from "../bridge/client";
import { valueJsonTransport } from "../bridge/value-json-transport";
import { nodeSelectionPresets } from "../address-space";
import { LabelledField, StandardDialog } from "../shared/components";
import { BridgeContext } from "../shared/bridge-context";
import { TypedValueEditor, type TypedValueDocument } from "../values";
import { ErrorLine, FormRows, messageOf, NodeIdRow, tellCutOff } from "./dialog-parts";
import {
  defaultTypeDefinition,
  initialAddNodeForm,
  keepEditedAttributes,
  nodeClassChoices,
  prepareNodeAttributes,
  submitAddNode,
  type AddNodeForm,
} from "./node-management";

export interface AddNodeDialogProps {
  open: boolean;
  bridge: BridgeClient;
  parentNodeId: string;
  onCreated: (addedNodeId: string) => void;
  onClose: () => void;
}

interface Prepared {
  nodeClass: number;
  browseName: string;
  document: TypedValueDocument;
}

export function AddNodeDialog({ open, bridge, parentNodeId, onCreated, onClose }: AddNodeDialogProps) {
  const [form, setForm] = useState<AddNodeForm>(() => initialAddNodeForm(parentNodeId));
  // The attributes as last prepared (to tell the user's edits apart) and as edited now.
  const [prepared, setPrepared] = useState<Prepared | undefined>(undefined);
  const [document, setDocument] = useState<TypedValueDocument | undefined>(undefined);
  const [preparing, setPreparing] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  // A refused Add Node stays on screen until the form changes or the next attempt: preparing
  // the attributes again (leaving the BrowseName field, which the click itself may do) and the
  // attribute editor's validation have errors of their own.
  const [prepareError, setPrepareError] = useState<string | undefined>(undefined);
  const [validationError, setValidationError] = useState<string | undefined>(undefined);
  const [submitError, setSubmitError] = useState<string | undefined>(undefined);
  const sequence = useRef(0);
  // Counts the dialog's openings: an answer to an earlier one is dropped, and only that.
  const opening = useRef(0);
  const latest = useRef({ prepared, document });
  latest.current = { prepared, document };

  // The preparation under way, if any: Apply waits for it instead of being disabled while it
  // runs, since leaving the BrowseName field for the button is what starts one.
  const preparation = useRef<Promise<TypedValueDocument | undefined> | undefined>(undefined);
  const preparationFailure = useRef<string | undefined>(undefined);

  const prepare = (nodeClass: number, browseName: string, keepEdits: boolean) => {
    const mine = ++sequence.current;
    setPreparing(true);
    setPrepareError(undefined);
    preparationFailure.current = undefined;
    const running: Promise<TypedValueDocument | undefined> = prepareNodeAttributes(bridge, nodeClass, browseName).then(
      (fresh) => {
        if (mine !== sequence.current) return undefined;
        const { prepared: before, document: edited } = latest.current;
        const next = keepEdits ? keepEditedAttributes(fresh, before?.document, edited) : fresh;
        setPrepared({ nodeClass, browseName, document: fresh });
        setDocument(next);
        setPreparing(false);
        latest.current = { prepared: { nodeClass, browseName, document: fresh }, document: next };
        return next;
      },
      (failure: unknown) => {
        if (mine !== sequence.current) return undefined;
        setPreparing(false);
        setPrepareError(messageOf(failure));
        preparationFailure.current = messageOf(failure);
        return undefined;
      },
    );
    preparation.current = running;
    void running.finally(() => {
      if (preparation.current === running) preparation.current = undefined;
    });
  };

  useEffect(() => {
    if (!open) return;
    const initial = initialAddNodeForm(parentNodeId);
    setForm(initial);
    setPrepared(undefined);
    setDocument(undefined);
    setSubmitting(false);
    setSubmitError(undefined);
    prepare(initial.nodeClass, initial.browseName, false);
    return () => {
      sequence.current += 1;
      opening.current += 1;
    };
  }, [open, parentNodeId, bridge]);

  // Preparing again replaces the structure, so it happens only when its inputs really changed.
  const prepareIfChanged = (nodeClass: number, browseName: string) => {
    if (prepared && prepared.nodeClass === nodeClass && prepared.browseName === browseName) return;
    prepare(nodeClass, browseName, true);
  };

  // Only the first preparation holds the form: later ones run behind it and Apply waits for them.
  const busy = submitting || (preparing && !document);
  const update = (patch: Partial<AddNodeForm>) => {
    setSubmitError(undefined);
    setForm((current) => ({ ...current, ...patch }));
  };
  const typeDefinitionApplies = form.nodeClass === 1 || form.nodeClass === 2;

  const apply = () => {
    if (!document || busy) return;
    setSubmitting(true);
    setSubmitError(undefined);
    const mine = opening.current;
    const ready = async () => {
      // Each preparation may have started another (the class changed meanwhile): wait for the last.
      for (let round = 0; round < 8 && preparation.current; round += 1) await preparation.current;
      if (preparationFailure.current) throw new Error(preparationFailure.current);
      if (preparation.current || !latest.current.document) throw new Error("The attributes could not be prepared");
      return latest.current.document;
    };
    ready().then((attributes) => submitAddNode(bridge, form, attributes)).then(
      (result) => {
        if (mine !== opening.current) return;
        setSubmitting(false);
        onCreated(result.addedNodeId);
      },
      (failure: unknown) => {
        tellCutOff({ operation: "Add Node", nodeId: `${form.browseName.trim()} under ${form.parentNodeId}` }, messageOf(failure));
        if (mine !== opening.current) return;
        setSubmitting(false);
        setSubmitError(messageOf(failure));
      },
    );
  };

  return (
    <BridgeContext.Provider value={bridge}>
      <StandardDialog
        open={open}
        title="Add Node"
        applyLabel="Add Node"
        busy={busy}
        maxWidth="md"
        fullWidth
        onApply={apply}
        onClose={onClose}
      >
        <FormRows>
          <NodeIdRow label="Parent NodeId" value={form.parentNodeId} disabled={busy} onChange={(parentNodeId) => update({ parentNodeId })} />
          <NodeIdRow
            label="ReferenceType"
            value={form.referenceTypeId}
            constraint={nodeSelectionPresets.HierarchicalReferences}
            disabled={busy}
            onChange={(referenceTypeId) => update({ referenceTypeId })}
          />
          <NodeIdRow
            label="Requested NodeId"
            value={form.requestedNewNodeId}
            disabled={busy}
            onChange={(requestedNewNodeId) => update({ requestedNewNodeId })}
          />
          <LabelledField label="BrowseName">
            <TextField
              size="small"
              fullWidth
              value={form.browseName}
              onChange={(event) => update({ browseName: event.target.value })}
              onBlur={() => prepareIfChanged(form.nodeClass, form.browseName)}
              slotProps={{ htmlInput: { spellCheck: false } }}
            />
          </LabelledField>
          <LabelledField label="NodeClass">
            <TextField
              select
              size="small"
              fullWidth
              value={form.nodeClass}
              onChange={(event) => {
                const nodeClass = Number(event.target.value);
                update({ nodeClass, typeDefinition: defaultTypeDefinition(nodeClass) });
                prepareIfChanged(nodeClass, form.browseName);
              }}
            >
              {nodeClassChoices.map((choice) => (
                <MenuItem key={choice.value} value={choice.value}>
                  {choice.label}
                </MenuItem>
              ))}
            </TextField>
          </LabelledField>
          <NodeIdRow
            label="TypeDefinition"
            value={form.typeDefinition}
            constraint={form.nodeClass === 1 ? nodeSelectionPresets.BaseObjectType : nodeSelectionPresets.BaseVariableType}
            disabled={busy || !typeDefinitionApplies}
            onChange={(typeDefinition) => update({ typeDefinition })}
          />
        </FormRows>
        {document ? (
          <TypedValueEditor
            document={document}
            allowDataTypeChange={false}
            onChange={(value, _runtimeDataTypeId, registry) =>
              setDocument((current) =>
                current
                  ? {
                      ...current,
                      value,
                      valueJson: valueJsonTransport(value),
                      ...(registry ? { schemasById: new Map(registry), schemas: [...registry.values()] } : {}),
                    }
                  : current,
              )
            }
            onValidationChange={(message) => setValidationError(message || undefined)}
          />
        ) : null}
        <ErrorLine message={submitError ?? validationError ?? prepareError} />
      </StandardDialog>
    </BridgeContext.Provider>
  );
}
