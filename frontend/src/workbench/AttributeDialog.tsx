// Views one attribute of the selected node as its typed document. Editing needs the value
// editor of the values feature; until that is part of the build the dialog only shows.
import Typography from "@mui/material/Typography";
import { JsonBlock, StandardDialog } from "../shared/components";
import { valueJsonTransport } from "../bridge/value-json-transport";
import { dialogTitle, isReadOnly, titleStatus, type TypedDocument } from "./attribute-dialog-model";
import type { TypedAttributeEntry } from "./workbench-state";

export interface AttributeDialogProps {
  attribute: { attributeId: number; name: string };
  entry: TypedAttributeEntry | undefined;
  onClose: () => void;
}

const editorAvailable = false;

export function AttributeDialog({ attribute, entry, onClose }: AttributeDialogProps) {
  const document = entry?.document as TypedDocument | undefined;
  // Without an editor nothing can be changed, so the dialog is always the read-only form.
  const readOnly = isReadOnly(attribute.attributeId, document) || !editorAvailable;
  const status = titleStatus({ kind: "none" }, entry?.error);
  return (
    <StandardDialog
      open
      title={dialogTitle(attribute.name, readOnly)}
      maxWidth="md"
      fullWidth
      showCancel={false}
      applyLabel="Close"
      onApply={onClose}
      titleStatus={status}
      onClose={onClose}
    >
      {document !== undefined ? (
        <JsonBlock>{valueJsonTransport(document.value ?? null, 2)}</JsonBlock>
      ) : (
        <Typography variant="body2" color={entry?.error ? "error" : "text.secondary"} sx={{ minHeight: 120 }}>
          {entry?.error ? "Unable to load this attribute." : "Reading typed attribute…"}
        </Typography>
      )}
    </StandardDialog>
  );
}
