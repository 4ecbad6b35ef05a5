// "Select event field": a field of the event type's hierarchy, picked in the tree or typed as an
// operand, checked by the native side and against the tree before it can be applied.
import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import List from "@mui/material/List";
import ListItemButton from "@mui/material/ListItemButton";
import ListItemText from "@mui/material/ListItemText";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import ChevronRightIcon from "@mui/icons-material/ChevronRight";
import ExpandMoreIcon from "@mui/icons-material/ExpandMore";
import { useEffect, useMemo, useRef, useState } from "react";
import type { BridgeClient } from "../bridge/client";
import { formatStatusCode } from "../shared/status-code";
import { StandardDialog } from "../shared/components";
import { attributesOf, EventFieldBrowser, type FieldTreeNode } from "./event-field-browser";
import { baseEventType, normalizeOperand, type EventOperand, type FieldSelection } from "./event-model";
import { normalizeTimeoutMilliseconds } from "./events";

export type OperandBridge = Pick<BridgeClient, "sendOperations">;

/** NormalizeEventOperand for a typed text or an operand; throws the sentence to show. */
export async function normalizeEventOperand(
  bridge: OperandBridge,
  input: { text: string } | { operand: EventOperand },
): Promise<Omit<FieldSelection, "typeName">> {
  const request = "text" in input ? { text: input.text } : { operandJson: JSON.stringify(input.operand) };
  const [answer] = await bridge.sendOperations([{ operation: "NormalizeEventOperand", ...request }], normalizeTimeoutMilliseconds);
  const result = answer?.result as { text?: unknown; suffix?: unknown; operand?: unknown } | undefined;
  if (!answer || answer.serviceResult !== 0 || typeof result?.text !== "string") {
    throw new Error(formatStatusCode(answer && answer.serviceResult !== 0 ? answer.serviceResult : 0x80010000));
  }
  return { text: result.text, suffix: typeof result.suffix === "string" ? result.suffix : result.text, operand: normalizeOperand(result.operand) };
}

const browsers = new WeakMap<object, Map<string, EventFieldBrowser>>();

/** One picker per event type and bridge, so its browse cache lives across dialogs. */
export function fieldBrowserFor(bridge: OperandBridge, eventType: string): EventFieldBrowser {
  let byType = browsers.get(bridge);
  if (!byType) {
    byType = new Map();
    browsers.set(bridge, byType);
  }
  const key = eventType.trim() || baseEventType;
  let browser = byType.get(key);
  if (!browser) {
    browser = new EventFieldBrowser(bridge, key);
    byType.set(key, browser);
  }
  return browser;
}

interface Checked {
  selection?: FieldSelection;
  error?: string;
  checking: boolean;
}

export function FieldDialog({
  bridge,
  eventType,
  editing,
  onApply,
  onClose,
}: {
  bridge: OperandBridge | null;
  eventType: string;
  editing?: FieldSelection;
  onApply(selection: FieldSelection): void;
  onClose(): void;
}) {
  const browser = useMemo(() => (bridge ? fieldBrowserFor(bridge, eventType) : undefined), [bridge, eventType]);
  const [text, setText] = useState(editing?.text ?? "");
  const [picked, setPicked] = useState<FieldTreeNode | undefined>();
  const [attributeId, setAttributeId] = useState(editing?.operand.AttributeId ?? 13);
  const [indexRange, setIndexRange] = useState(editing?.operand.IndexRange ?? "");
  const [declaredBy, setDeclaredBy] = useState<{ nodeId: string; name: string } | undefined>();
  const [checked, setChecked] = useState<Checked>({ checking: false });
  const revision = useRef(0);

  // 150 ms after the last change the pending input is normalised, resolved in the tree,
  // rebuilt from the tree node and normalised again.
  useEffect(() => {
    const current = ++revision.current;
    if (!bridge || !browser) {
      setChecked({ checking: false, error: "Connect to validate event fields" });
      return;
    }
    if (!picked && text.trim() === "") {
      setChecked({ checking: false });
      return;
    }
    setChecked({ checking: true });
    const timer = window.setTimeout(() => {
      void (async () => {
        try {
          let operand: EventOperand;
          let declaring: { nodeId: string; name: string };
          if (picked) {
            declaring = await browser.declaringTypeName(picked);
            operand = { TypeDefinitionId: declaring.nodeId, BrowsePath: picked.path, AttributeId: attributeId, IndexRange: attributeId === 13 ? indexRange.trim() : "" };
          } else {
            operand = (await normalizeEventOperand(bridge, { text: text.trim() })).operand;
            const chain = await browser.chain();
            declaring = chain.types.find((type) => type.nodeId === operand.TypeDefinitionId) ?? chain.types[0];
          }
          const node = await browser.resolve(operand);
          const rebuilt = node ? { ...operand, BrowsePath: node.path } : operand;
          const normalized = await normalizeEventOperand(bridge, { operand: rebuilt });
          if (revision.current !== current) return;
          setDeclaredBy(declaring);
          setChecked({ checking: false, selection: { ...normalized, typeName: declaring.name } });
        } catch (error) {
          if (revision.current !== current) return;
          setChecked({ checking: false, error: "Invalid event field: " + (error instanceof Error ? error.message : String(error)) });
        }
      })();
    }, 150);
    return () => window.clearTimeout(timer);
  }, [bridge, browser, text, picked, attributeId, indexRange]);

  const attributes = attributesOf(picked?.nodeClass ?? 2);
  return (
    <StandardDialog
      open
      title={editing ? "Edit event field" : "Select event field"}
      applyLabel={editing ? "Apply" : "Add"}
      applyDisabled={!checked.selection || checked.checking}
      onApply={() => checked.selection && onApply(checked.selection)}
      onClose={onClose}
      maxWidth="md"
      fullWidth
      titleStatus={
        checked.checking
          ? { tone: "info", text: "Checking operand…" }
          : checked.error
            ? { tone: "error", text: checked.error }
            : undefined
      }
    >
      <Box component="section" aria-label="Hierarchy" sx={{ display: "grid", gap: 0.5 }}>
        <Typography variant="subtitle2">Hierarchy</Typography>
        <Typography variant="body2" color="text.secondary">
          Includes inherited fields.{declaredBy ? ` Declared by ${declaredBy.name}.` : ""}
        </Typography>
        {browser ? (
          <FieldTree
            browser={browser}
            selectedKey={picked?.key}
            onPick={(node) => {
              setPicked(node);
              setText(node.path.map((name) => "/" + name).join(""));
              setAttributeId(node.nodeClass === 2 ? 13 : 1);
              setIndexRange("");
            }}
          />
        ) : null}
      </Box>
      <Box component="section" aria-label="Attribute" sx={{ display: "grid", gap: 1 }}>
        <Typography variant="subtitle2">Attribute</Typography>
        <TextField
          select
          size="small"
          label="Attribute"
          value={attributeId}
          slotProps={{ select: { inputProps: { "aria-label": "Attribute" } } }}
          onChange={(event) => setAttributeId(Number(event.target.value))}
        >
          {attributes.map((entry) => (
            <MenuItem key={entry.id} value={entry.id}>
              {entry.name}
            </MenuItem>
          ))}
        </TextField>
        {attributeId === 13 && (picked?.nodeClass ?? 2) === 2 && (
          <TextField
            size="small"
            label="Index range"
            placeholder="All elements"
            value={indexRange}
            slotProps={{ htmlInput: { "aria-label": "Index range" } }}
            onChange={(event) => setIndexRange(event.target.value)}
          />
        )}
        <Typography variant="body2" color="text.secondary">
          Support for attributes other than Value depends on the server.
        </Typography>
      </Box>
      <Box component="section" aria-label="String representation" sx={{ display: "grid", gap: 1 }}>
        <Typography variant="subtitle2">String representation</Typography>
        <TextField
          size="small"
          label="Operand"
          placeholder="Select a field or enter an operand"
          value={text}
          slotProps={{ htmlInput: { "aria-label": "Operand", spellCheck: false } }}
          onChange={(event) => {
            setPicked(undefined);
            setText(event.target.value);
          }}
        />
      </Box>
    </StandardDialog>
  );
}

function FieldTree({ browser, selectedKey, onPick }: { browser: EventFieldBrowser; selectedKey?: string; onPick(node: FieldTreeNode): void }) {
  const [roots, setRoots] = useState<FieldTreeNode[] | undefined>();
  const [rootName, setRootName] = useState("");
  const [error, setError] = useState("");
  useEffect(() => {
    let live = true;
    Promise.all([browser.chain(), browser.children()])
      .then(([chain, children]) => {
        if (!live) return;
        setRootName(chain.types[0]?.name ?? "");
        setRoots(children);
      })
      .catch((failure: unknown) => live && setError(failure instanceof Error ? failure.message : String(failure)));
    return () => {
      live = false;
    };
  }, [browser]);
  if (error) return <Typography color="error" variant="body2" role="alert">{error}</Typography>;
  if (!roots) {
    return (
      <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        <CircularProgress size={16} />
        <Typography variant="body2">Loading EventType declarations…</Typography>
      </Box>
    );
  }
  return (
    <Box sx={{ maxHeight: 260, overflow: "auto", border: 1, borderColor: "divider", borderRadius: 1 }}>
      <Typography variant="body2" sx={{ px: 1, py: 0.5, fontWeight: 600 }}>
        {rootName}
      </Typography>
      <List dense disablePadding role="tree" aria-label="Event fields">
        {roots.map((node) => (
          <FieldTreeItem key={node.key} browser={browser} node={node} depth={1} selectedKey={selectedKey} onPick={onPick} />
        ))}
      </List>
    </Box>
  );
}

function FieldTreeItem({
  browser,
  node,
  depth,
  selectedKey,
  onPick,
}: {
  browser: EventFieldBrowser;
  node: FieldTreeNode;
  depth: number;
  selectedKey?: string;
  onPick(node: FieldTreeNode): void;
}) {
  const [children, setChildren] = useState<FieldTreeNode[] | undefined>();
  const [expanded, setExpanded] = useState(false);
  const [error, setError] = useState("");
  const toggle = () => {
    if (!expanded && !children) {
      browser
        .children(node)
        .then(setChildren)
        .catch((failure: unknown) => setError(failure instanceof Error ? failure.message : String(failure)));
    }
    setExpanded(!expanded);
  };
  return (
    <>
      <ListItemButton
        role="treeitem"
        aria-selected={selectedKey === node.key}
        aria-expanded={expanded}
        selected={selectedKey === node.key}
        sx={{ pl: depth * 2 }}
        onClick={() => onPick(node)}
        onDoubleClick={toggle}
        onKeyDown={(event) => {
          if (event.key === "ArrowRight" && !expanded) toggle();
          if (event.key === "ArrowLeft" && expanded) toggle();
        }}
      >
        <Box
          component="span"
          aria-hidden
          sx={{ display: "inline-flex", mr: 0.5 }}
          onClick={(event) => {
            event.stopPropagation();
            toggle();
          }}
        >
          {expanded ? <ExpandMoreIcon fontSize="small" /> : <ChevronRightIcon fontSize="small" />}
        </Box>
        <ListItemText primary={node.displayName} secondary={node.nodeClass === 1 ? "Object" : "Variable"} />
      </ListItemButton>
      {expanded && error && (
        <Typography color="error" variant="body2" sx={{ pl: depth * 2 + 4 }}>
          {error}
        </Typography>
      )}
      {expanded &&
        children?.map((child) => (
          <FieldTreeItem key={child.key} browser={browser} node={child} depth={depth + 1} selectedKey={selectedKey} onPick={onPick} />
        ))}
    </>
  );
}
