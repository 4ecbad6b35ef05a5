// "Tree view settings": which namespaces mark their tree rows, and in which colour. The dialog
// edits a draft; the owner receives the whole updated list once, when the dialog closes.
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import FormControlLabel from "@mui/material/FormControlLabel";
import { useImperativeHandle, useRef, useState, type Ref } from "react";
import { SectionTitle, StandardDialog } from "../shared/components";
import {
  applyNamespaceColorDraft,
  namespaceColorDraft,
  namespaceOptionText,
  type NamespaceColorDraftRow,
  type NamespaceColorRule,
  type NamespaceEntry,
} from "./namespace-colors";

export interface TreeSettingsHandle {
  /** Closes the dialog as its Close button does, handing over what changed. */
  close(): void;
}

export interface TreeSettingsDialogProps {
  namespaces: readonly NamespaceEntry[];
  rules: readonly NamespaceColorRule[];
  standardColor: string;
  onChange: (rules: NamespaceColorRule[]) => void;
  onClose: () => void;
  handle?: Ref<TreeSettingsHandle>;
}

export function TreeSettingsDialog({ namespaces, rules, standardColor, onChange, onClose, handle }: TreeSettingsDialogProps) {
  const initial = useRef<NamespaceColorDraftRow[]>(namespaceColorDraft(namespaces, rules, standardColor));
  const [draft, setDraft] = useState<NamespaceColorDraftRow[]>(initial.current);
  const latest = useRef(draft);
  latest.current = draft;
  const closed = useRef(false);

  const close = () => {
    if (closed.current) return;
    closed.current = true;
    const next = applyNamespaceColorDraft(rules, initial.current, latest.current);
    onClose();
    if (next) onChange(next);
  };
  useImperativeHandle(handle, () => ({ close }));

  const update = (index: number, change: Partial<NamespaceColorDraftRow>) =>
    setDraft((rows) => rows.map((row) => (row.index === index ? { ...row, ...change } : row)));
  const setAll = (enabled: boolean) => setDraft((rows) => rows.map((row) => ({ ...row, enabled })));

  return (
    <StandardDialog open title="Tree view settings" showCancel={false} applyLabel="Close" onApply={close} onClose={close} maxWidth="sm" fullWidth>
      <SectionTitle
        title="Namespace colors"
        actions={
          <>
            <Button size="small" onClick={() => setAll(true)}>
              Select all
            </Button>
            <Button size="small" onClick={() => setAll(false)}>
              Deselect all
            </Button>
          </>
        }
      />
      {draft.map((row) => {
        const label = namespaceOptionText({ index: row.index, uri: row.uri });
        return (
          <div key={row.index} className="xq-namespace-color-row">
            <FormControlLabel
              label={label}
              title={label}
              control={
                <Checkbox size="small" checked={row.enabled} onChange={(event) => update(row.index, { enabled: event.target.checked })} />
              }
            />
            <input
              type="color"
              className="xq-namespace-color-input"
              aria-label={`Color for namespace ${row.index}`}
              value={row.color.toLowerCase()}
              onChange={(event) => update(row.index, { color: event.target.value })}
            />
          </div>
        );
      })}
    </StandardDialog>
  );
}
