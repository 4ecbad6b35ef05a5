// Adds one reference from a source node to a local or remote target.
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import { useEffect, useState } from "react";
import type { BridgeClient } from "../bridge/client";
import { nodeSelectionPresets } from "../address-space";
import { LabelledField, StandardDialog } from "../shared/components";
import { BridgeContext } from "../shared/bridge-context";
import { ErrorLine, FormRows, NodeIdRow, useDialogRunner } from "./dialog-parts";
import { initialAddReferenceForm, submitAddReference, targetNodeClassChoices, type AddReferenceForm } from "./node-management";

export interface AddReferenceDialogProps {
  open: boolean;
  bridge: BridgeClient;
  sourceNodeId: string;
  onCreated: () => void;
  onClose: () => void;
}

export function AddReferenceDialog({ open, bridge, sourceNodeId, onCreated, onClose }: AddReferenceDialogProps) {
  const [form, setForm] = useState<AddReferenceForm>(() => initialAddReferenceForm(sourceNodeId));
  const { busy, error, run } = useDialogRunner(open ? sourceNodeId : undefined);
  useEffect(() => {
    if (open) setForm(initialAddReferenceForm(sourceNodeId));
  }, [open, sourceNodeId]);
  const update = (patch: Partial<AddReferenceForm>) => setForm((current) => ({ ...current, ...patch }));
  return (
    <BridgeContext.Provider value={bridge}>
      <StandardDialog
        open={open}
        title="Add Reference"
        applyLabel="Add Reference"
        busy={busy}
        maxWidth="sm"
        fullWidth
        onApply={() => void run(() => submitAddReference(bridge, form), onCreated, { operation: "Add Reference", nodeId: form.sourceNodeId })}
        onClose={onClose}
      >
        <FormRows>
          <NodeIdRow label="Source NodeId" value={form.sourceNodeId} onChange={(sourceNodeId) => update({ sourceNodeId })} />
          <NodeIdRow
            label="ReferenceType"
            value={form.referenceTypeId}
            constraint={nodeSelectionPresets.References}
            onChange={(referenceTypeId) => update({ referenceTypeId })}
          />
          <LabelledField label="Direction">
            <TextField
              select
              size="small"
              fullWidth
              value={form.isForward ? "forward" : "inverse"}
              onChange={(event) => update({ isForward: event.target.value === "forward" })}
            >
              <MenuItem value="forward">Forward</MenuItem>
              <MenuItem value="inverse">Inverse</MenuItem>
            </TextField>
          </LabelledField>
          <NodeIdRow
            label="Target NodeId"
            value={form.targetNodeId}
            expanded
            browseEnabled={form.targetServerUri.trim() === ""}
            onChange={(targetNodeId) => update({ targetNodeId })}
          />
          <LabelledField label="Target server URI">
            <TextField
              size="small"
              fullWidth
              value={form.targetServerUri}
              placeholder="Empty for local target"
              onChange={(event) => update({ targetServerUri: event.target.value })}
              slotProps={{ htmlInput: { spellCheck: false } }}
            />
          </LabelledField>
          <LabelledField label="Target NodeClass">
            <TextField
              select
              size="small"
              fullWidth
              value={form.targetNodeClass}
              onChange={(event) => update({ targetNodeClass: Number(event.target.value) })}
            >
              {targetNodeClassChoices.map((choice) => (
                <MenuItem key={choice.value} value={choice.value}>
                  {choice.label}
                </MenuItem>
              ))}
            </TextField>
          </LabelledField>
        </FormRows>
        <ErrorLine message={error} />
      </StandardDialog>
    </BridgeContext.Provider>
  );
}
