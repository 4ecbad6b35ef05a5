// Deletes one reference of a node, optionally with its opposite direction.
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import { useEffect, useState } from "react";
import type { BridgeClient } from "../bridge/client";
import { StandardDialog } from "../shared/components";
import { stripNamespaceZero } from "../shared/opcua-text";
import { ErrorLine, FormRows, ReadOnlyRow, useDialogRunner } from "./dialog-parts";
import { submitDeleteReference } from "./node-management";

export interface DeleteReferenceDialogProps {
  open: boolean;
  bridge: BridgeClient;
  sourceNodeId: string;
  reference: { referenceTypeId?: string; isForward?: boolean; nodeId?: string };
  onDeleted: () => void;
  onClose: () => void;
}

export function DeleteReferenceDialog({ open, bridge, sourceNodeId, reference, onDeleted, onClose }: DeleteReferenceDialogProps) {
  const [deleteBidirectional, setDeleteBidirectional] = useState(true);
  const key = open ? [sourceNodeId, reference.referenceTypeId, reference.isForward, reference.nodeId].join("\n") : undefined;
  const { busy, error, run } = useDialogRunner(key);
  useEffect(() => {
    if (key !== undefined) setDeleteBidirectional(true);
  }, [key]);
  const referenceTypeId = reference.referenceTypeId ?? "";
  const targetNodeId = reference.nodeId ?? "";
  return (
    <StandardDialog
      open={open}
      title="Delete Reference"
      applyLabel="Delete"
      busy={busy}
      applyDisabled={referenceTypeId === ""}
      maxWidth="sm"
      fullWidth
      onApply={() =>
        void run(
          () =>
            submitDeleteReference(bridge, {
              sourceNodeId,
              referenceTypeId,
              isForward: reference.isForward !== false,
              targetNodeId,
              deleteBidirectional,
            }),
          onDeleted,
          { operation: "Delete Reference", nodeId: sourceNodeId },
        )
      }
      onClose={onClose}
    >
      <FormRows>
        <ReadOnlyRow label="Source NodeId" value={stripNamespaceZero(sourceNodeId)} />
        <ReadOnlyRow label="ReferenceType" value={stripNamespaceZero(referenceTypeId)} />
        <ReadOnlyRow label="Target NodeId" value={stripNamespaceZero(targetNodeId)} />
      </FormRows>
      <FormControlLabel
        label="Delete bidirectional reference"
        control={<Checkbox size="small" checked={deleteBidirectional} onChange={(event) => setDeleteBidirectional(event.target.checked)} />}
      />
      <ErrorLine message={error} />
    </StandardDialog>
  );
}
