// Deletes one node, optionally with the references that point at it.
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import { useEffect, useState } from "react";
import type { BridgeClient } from "../bridge/client";
import { StandardDialog } from "../shared/components";
import { stripNamespaceZero } from "../shared/opcua-text";
import { ErrorLine, FormRows, ReadOnlyRow, useDialogRunner } from "./dialog-parts";
import { submitDeleteNode } from "./node-management";

export interface DeleteNodeDialogProps {
  open: boolean;
  bridge: BridgeClient;
  node: { nodeId: string; displayName?: string; browseName?: string };
  onDeleted: () => void;
  onClose: () => void;
}

export function DeleteNodeDialog({ open, bridge, node, onDeleted, onClose }: DeleteNodeDialogProps) {
  const [deleteTargetReferences, setDeleteTargetReferences] = useState(true);
  const { busy, error, run } = useDialogRunner(open ? node.nodeId : undefined);
  useEffect(() => {
    if (open) setDeleteTargetReferences(true);
  }, [open, node.nodeId]);
  return (
    <StandardDialog
      open={open}
      title={"Delete Node " + (node.displayName || node.browseName || "")}
      applyLabel="Delete"
      busy={busy}
      maxWidth="sm"
      fullWidth
      onApply={() =>
        void run(() => submitDeleteNode(bridge, { nodeId: node.nodeId, deleteTargetReferences }), onDeleted, { operation: "Delete Node", nodeId: node.nodeId })
      }
      onClose={onClose}
    >
      <FormRows>
        <ReadOnlyRow label="NodeId" value={stripNamespaceZero(node.nodeId)} />
      </FormRows>
      <FormControlLabel
        label="Delete target references"
        control={<Checkbox size="small" checked={deleteTargetReferences} onChange={(event) => setDeleteTargetReferences(event.target.checked)} />}
      />
      <ErrorLine message={error} />
    </StandardDialog>
  );
}
