// Picking or typing a node id: the picker tree over the connected server, the NodeId editor
// with its parts and its text, the browser that puts both together under a selection
// constraint, and the read-only field and button that open them in the "Select NodeId" dialog.
import Alert from "@mui/material/Alert";
import Button from "@mui/material/Button";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { normalizeNodeId } from "../shared/node-id";
import { CopyButton, SectionTitle, StandardDialog, useDraftError } from "../shared/components";
import { BridgeContext } from "../shared/bridge-context";
import type { NodeIdBrowserProps, NodeIdFieldProps, NodeIdPickerButtonProps } from "../values/model";

export type { NodeIdBrowserProps, NodeIdFieldProps, NodeIdPickerButtonProps };
import { createRootTree, makeTreeNode, type TreeNode } from "./address-space-tree";
import { AddressSpaceTree } from "./AddressSpaceTree";
import { NamespaceField } from "./NamespaceField";
import {
  composeNodeId,
  identifierTypes,
  isRemoteNodeIdText,
  isValidNodeIdText,
  parseNodeIdParts,
  zeroNodeIdParts,
  type IdentifierType,
  type NodeIdParts,
} from "./node-id-text";
import {
  browseForward,
  browseInverse,
  browseTimeoutMilliseconds,
  constraintAllows,
  constraintClassNames,
  defaultPickerRoot,
  expandNode,
  locateNode,
  selectionMessages,
  validateNodeSelection,
  type NodeSelectionConstraint,
  type OperationSender,
} from "./node-selection";

/** Browsing the connected server in pickers below this provider; on unless a provider says off. */
export const NodeBrowsingContext = createContext(true);

export function NodeBrowsingProvider({ enabled, children }: { enabled: boolean; children?: ReactNode }) {
  return <NodeBrowsingContext.Provider value={enabled}>{children}</NodeBrowsingContext.Provider>;
}

export const invalidNodeIdHint = "Enter a valid NodeId, e.g. ns=2;i=123 or s=MyNode";
export const invalidNodeIdDraftError = "Enter a valid NodeId identifier";
const locateTimeoutMilliseconds = 15000;
const locateDelayMilliseconds = 250;
const validationDelayMilliseconds = 200;

function rootFor(constraint: NodeSelectionConstraint | undefined): TreeNode {
  const root = constraint?.root;
  if (!root || normalizeNodeId(root.nodeId) === defaultPickerRoot.nodeId) {
    const top = createRootTree();
    top.expanded = false;
    top.loaded = false;
    top.children = [];
    return top;
  }
  return makeTreeNode({
    nodeId: normalizeNodeId(root.nodeId),
    browseName: root.browseName,
    browsePathElement: root.browseName.replace(/^\d+:/, ""),
    displayName: root.displayName,
    nodeClass: root.nodeClass,
    typeDefinitionId: root.typeDefinitionId,
    isForward: true,
    isRemote: false,
  });
}

export interface NodePickerTreeProps {
  bridge: OperationSender;
  value: string;
  constraint?: NodeSelectionConstraint;
  onChange: (nodeId: string) => void;
}

/** A selection-only tree over the server below the constraint's root. */
export function NodePickerTree({ bridge, value, constraint, onChange }: NodePickerTreeProps) {
  const referenceTypeId = constraint?.referenceTypeId;
  const rootRef = useRef<TreeNode>(rootFor(constraint));
  const [root, setRoot] = useState<TreeNode>(rootRef.current);
  const [rootLoaded, setRootLoaded] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The tree is changed in place; the view gets a fresh copy of the root so that it redraws,
  // while the root itself stays the one object the browse answers are written to.
  const publish = useCallback(() => {
    if (alive.current) setRoot({ ...rootRef.current });
  }, []);
  const loadChildren = useCallback(
    (node: TreeNode) => browseForward(bridge, node.nodeId, browseTimeoutMilliseconds, referenceTypeId),
    [bridge, referenceTypeId],
  );
  const canonical = (node: TreeNode) => (node === root ? rootRef.current : node);

  const toggle = async (shown: TreeNode) => {
    const node = canonical(shown);
    if (node.expanded) {
      node.expanded = false;
      publish();
      return;
    }
    const running = expandNode(node, loadChildren);
    publish();
    try {
      await running;
      setError(undefined);
    } catch (failure) {
      node.expanded = false;
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      publish();
    }
  };

  useEffect(() => {
    const node = rootRef.current;
    const running = expandNode(node, loadChildren);
    publish();
    running
      .then(() => {
        if (alive.current) setRootLoaded(true);
      })
      .catch((failure: unknown) => {
        if (alive.current) setError(failure instanceof Error ? failure.message : String(failure));
      })
      .finally(publish);
  }, [loadChildren, publish]);

  // Reveal the typed node once the user stops typing; a newer value ends an older search.
  const locateSequence = useRef(0);
  useEffect(() => {
    const sequence = ++locateSequence.current;
    if (!rootLoaded || !isValidNodeIdText(value, true) || isRemoteNodeIdText(value)) return;
    const timer = setTimeout(() => {
      const deadline = Date.now() + locateTimeoutMilliseconds;
      const isCurrent = () => alive.current && sequence === locateSequence.current && Date.now() < deadline;
      const budget = () => Math.max(1, Math.min(browseTimeoutMilliseconds, deadline - Date.now()));
      locateNode(
        rootRef.current,
        value,
        (node) => browseForward(bridge, node.nodeId, budget(), referenceTypeId),
        (nodeId) => browseInverse(bridge, nodeId, budget(), referenceTypeId),
        { isCurrent, maximumVisited: 128 },
      )
        .then(() => {
          if (sequence === locateSequence.current) publish();
        })
        // Locating is a convenience: a node that cannot be found simply stays hidden.
        .catch(() => undefined);
    }, locateDelayMilliseconds);
    return () => clearTimeout(timer);
  }, [bridge, value, rootLoaded, referenceTypeId, publish]);

  return (
    <div className="xq-node-picker">
      <div className="xq-node-picker-tree">
        <AddressSpaceTree
          root={root}
          enabled
          selectionOnly
          revealSelection
          selectedNodeId={normalizeNodeId(value)}
          isSelectable={(node) => constraintAllows(constraint, node)}
          onToggle={(node) => void toggle(node)}
          onSelect={(node) => onChange(node.nodeId)}
        />
      </div>
      {error ? (
        <Alert severity="error" variant="outlined" className="xq-node-picker-error">
          {error}
        </Alert>
      ) : null}
    </div>
  );
}

export interface NodeIdEditorProps {
  value: string | null;
  readOnly?: boolean;
  expanded?: boolean;
  onChange?: (value: string) => void;
}

/** The parts of a NodeId and its whole text, kept in step with each other. */
export function NodeIdEditor({ value, readOnly = false, expanded = false, onChange }: NodeIdEditorProps) {
  const given = value ?? "i=0";
  const [text, setText] = useState(given);
  const lastParts = useRef<NodeIdParts>(parseNodeIdParts(value, expanded) ?? zeroNodeIdParts);
  // A value from outside replaces the draft unless it is what the draft already says.
  useEffect(() => {
    setText((current) => (normalizeNodeId(current) === normalizeNodeId(given) ? current : given));
  }, [given]);
  const parsed = parseNodeIdParts(text, expanded);
  if (parsed) lastParts.current = parsed;
  const parts = parsed ?? lastParts.current;
  const invalid = parsed === undefined;
  useDraftError(!readOnly && invalid ? invalidNodeIdDraftError : undefined);

  const write = (next: string) => {
    setText(next);
    if (isValidNodeIdText(next, expanded)) onChange?.(next);
  };
  const writeParts = (change: Partial<NodeIdParts>) => write(composeNodeId({ ...parts, ...change }));

  return (
    <div className="xq-nodeid-editor">
      <SectionTitle title="Node identifier" />
      {parts.namespace.kind === "uri" ? (
        <TextField
          size="small"
          label="Namespace URI"
          value={parts.namespace.uri}
          disabled={readOnly}
          slotProps={{ htmlInput: { className: "xq-mono", spellCheck: false } }}
          onChange={(event) => writeParts({ namespace: { kind: "uri", uri: event.target.value } })}
        />
      ) : (
        <NamespaceField
          value={parts.namespace.index}
          disabled={readOnly}
          onChange={(index) => writeParts({ namespace: { kind: "index", index } })}
        />
      )}
      <TextField
        select
        size="small"
        label="Identifier type"
        value={parts.type}
        disabled={readOnly}
        onChange={(event) => {
          const type = event.target.value as IdentifierType;
          writeParts({ type, identifier: identifierTypes.find((entry) => entry.type === type)?.empty ?? "" });
        }}
      >
        {identifierTypes.map((entry) => (
          <MenuItem key={entry.type} value={entry.type}>
            {entry.label}
          </MenuItem>
        ))}
      </TextField>
      <TextField
        size="small"
        label="Identifier"
        value={parts.identifier}
        disabled={readOnly}
        slotProps={{ htmlInput: { className: "xq-mono", spellCheck: false } }}
        onChange={(event) => writeParts({ identifier: event.target.value })}
      />
      {expanded ? (
        <TextField
          size="small"
          label="Server (svr or svu)"
          placeholder="Empty for the connected server"
          value={parts.server ?? ""}
          disabled={readOnly}
          slotProps={{ htmlInput: { className: "xq-mono", spellCheck: false } }}
          onChange={(event) => writeParts({ server: event.target.value === "" ? undefined : event.target.value })}
        />
      ) : null}
      <SectionTitle title="String representation" actions={<CopyButton value={text} label="Copy NodeId" />} />
      <TextField
        size="small"
        label="String representation"
        value={text}
        error={invalid}
        helperText={invalid ? invalidNodeIdHint : undefined}
        slotProps={{ htmlInput: { className: "xq-mono", spellCheck: false, readOnly } }}
        onChange={(event) => write(event.target.value)}
      />
    </div>
  );
}


export const browsingUnavailableText =
  "Browsing the connected server is unavailable for this target. Enter the identifier directly.";

/** What the constraint says about a typed id, as the browser shows it under the editor. */
function useConstraintStatus(
  bridge: OperationSender | undefined,
  text: string,
  constraint: NodeSelectionConstraint | undefined,
  active: boolean,
  canBrowse: boolean,
): string | undefined {
  const [checked, setChecked] = useState<{ text: string; message: string | undefined } | undefined>(undefined);
  const constrained = Boolean(constraint && (constraint.root || (constraint.nodeClasses?.length ?? 0) > 0));
  const valid = isValidNodeIdText(text, true);
  const listed =
    !constraint?.allowedNodeIds || constraint.allowedNodeIds.some((id) => normalizeNodeId(id) === normalizeNodeId(text));
  useEffect(() => {
    if (!active || !constrained || !valid || !listed || !canBrowse || !bridge || !constraint) return;
    const abort = new AbortController();
    const timer = setTimeout(() => {
      validateNodeSelection(bridge, text, constraint, abort.signal).then((message) => {
        if (!abort.signal.aborted) setChecked({ text, message });
      });
    }, validationDelayMilliseconds);
    return () => {
      clearTimeout(timer);
      abort.abort();
    };
  }, [active, constrained, valid, listed, canBrowse, bridge, constraint, text]);
  if (!active || !constrained) return undefined;
  if (!valid) return undefined;
  if (!listed) return selectionMessages.notAllowed;
  // Without browsing, a list of allowed ids is the whole check.
  if (!canBrowse && constraint?.allowedNodeIds) return undefined;
  if (!canBrowse) return "Select a node from the connected server to validate this constraint";
  if (!bridge) return "Connect to a server to validate this selection";
  if (checked?.text !== text) return "Checking node selection…";
  return checked.message;
}

export function NodeIdBrowser({
  value,
  readOnly = false,
  constraint,
  expanded = false,
  browseEnabled = true,
  onChange,
}: NodeIdBrowserProps) {
  const bridge = useContext(BridgeContext);
  const browsingOn = useContext(NodeBrowsingContext) && browseEnabled;
  const text = value ?? "i=0";
  const remote = isRemoteNodeIdText(text);
  const showTree = Boolean(bridge) && !readOnly && browsingOn && !remote;
  const status = useConstraintStatus(bridge, text, constraint, !readOnly, browsingOn && !remote);
  const checking = status === "Checking node selection…";
  useDraftError(status);
  const rootName = constraint?.root?.displayName ?? defaultPickerRoot.displayName;
  const detail = [rootName, ...constraintClassNames(constraint)].join(" · ");
  return (
    <div className="xq-nodeid-browser">
      {showTree && bridge ? (
        <>
          <SectionTitle
            title="Hierarchy"
            actions={
              <Typography variant="caption" color="text.secondary">
                {detail}
              </Typography>
            }
          />
          <NodePickerTree bridge={bridge} value={text} constraint={constraint} onChange={(nodeId) => onChange?.(nodeId)} />
        </>
      ) : !readOnly && (!browsingOn || remote) ? (
        <Typography variant="body2" color="text.secondary" className="xq-nodeid-note">
          {browsingUnavailableText}
        </Typography>
      ) : null}
      <NodeIdEditor value={value} readOnly={readOnly} expanded={expanded} onChange={onChange} />
      {status ? (
        <Typography variant="caption" role={checking ? "status" : "alert"} color={checking ? "text.secondary" : "error"}>
          {status}
        </Typography>
      ) : null}
    </div>
  );
}


function startValue(value: string | null, constraint: NodeSelectionConstraint | undefined): string {
  if (value) return value;
  return constraint?.root?.nodeId ?? defaultPickerRoot.nodeId;
}

interface NodeIdSelection {
  value: string | null;
  constraint?: NodeSelectionConstraint;
  expanded?: boolean;
  browseEnabled?: boolean;
  onSelect: (value: string) => void;
}

// The "Select NodeId" dialog and whether it is open, for the controls that open it.
function useSelectNodeIdDialog({ value, constraint, expanded, browseEnabled, onSelect }: NodeIdSelection) {
  const [open, setOpen] = useState(false);
  const dialog = open ? (
    <SelectNodeIdDialog
      value={value}
      constraint={constraint}
      expanded={expanded}
      browseEnabled={browseEnabled}
      onSelect={onSelect}
      onClose={() => setOpen(false)}
    />
  ) : null;
  return { open: () => setOpen(true), dialog };
}

function SelectNodeIdDialog({
  value,
  constraint,
  expanded,
  browseEnabled,
  onSelect,
  onClose,
}: NodeIdSelection & { onClose: () => void }) {
  const [draft, setDraft] = useState(() => startValue(value, constraint));
  return (
    <StandardDialog
      open
      title="Select NodeId"
      applyLabel="Select"
      maxWidth="md"
      fullWidth
      onClose={onClose}
      onApply={() => {
        onSelect(draft);
        onClose();
      }}
    >
      <NodeIdBrowser value={draft} constraint={constraint} expanded={expanded} browseEnabled={browseEnabled} onChange={setDraft} />
    </StandardDialog>
  );
}

export function NodeIdPickerButton({ label, value, constraint, disabled, expanded, browseEnabled, onChange }: NodeIdPickerButtonProps) {
  const select = useSelectNodeIdDialog({ value, constraint, expanded, browseEnabled, onSelect: onChange });
  return (
    <>
      <Button size="small" variant="outlined" disabled={disabled} onClick={select.open}>
        {`Select ${label}`}
      </Button>
      {select.dialog}
    </>
  );
}


/** A read-only NodeId that opens the "Select NodeId" dialog to change it. */
export function NodeIdField({
  label,
  info,
  value,
  onChange,
  constraint,
  disabled = false,
  allowEmpty = false,
  emptyLabel = "No node selected",
  expanded,
  browseEnabled,
  externalLabel = false,
  id,
}: NodeIdFieldProps) {
  const select = useSelectNodeIdDialog({ value, constraint, expanded, browseEnabled, onSelect: onChange });
  const shown = value === null || value === "" ? "" : normalizeNodeId(value);
  const openDialog = () => {
    if (!disabled) select.open();
  };
  const title = useMemo(() => (typeof info === "string" ? info : undefined), [info]);
  return (
    <div className="xq-nodeid-field">
      <TextField
        size="small"
        id={id}
        label={externalLabel ? undefined : label}
        value={shown}
        placeholder={allowEmpty ? emptyLabel : undefined}
        disabled={disabled}
        title={title}
        slotProps={{
          htmlInput: {
            readOnly: true,
            className: "xq-mono",
            "aria-label": label,
            onClick: openDialog,
            onKeyDown: (event: KeyboardEvent) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                openDialog();
              }
            },
          },
        }}
      />
      <Button size="small" variant="outlined" disabled={disabled} onClick={openDialog}>
        {`Select ${label}`}
      </Button>
      {allowEmpty ? (
        <Button size="small" disabled={disabled || shown === ""} onClick={() => onChange(null)}>
          {`Clear ${label}`}
        </Button>
      ) : null}
      {select.dialog}
    </div>
  );
}
