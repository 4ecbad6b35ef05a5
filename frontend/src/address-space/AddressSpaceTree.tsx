// The address-space tree view. The owner keeps the tree (browsing, expanding); this view only
// flattens it into rows, draws the rows on screen and reports what the user asks for.
import {
  memo,
  Suspense,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type CSSProperties,
  type MouseEvent,
} from "react";
import IconButton from "@mui/material/IconButton";
import MenuItem from "@mui/material/MenuItem";
import { useTheme } from "@mui/material/styles";
import TuneOutlined from "@mui/icons-material/TuneOutlined";
import { applicationTokens } from "../shared/theme";
import ChevronRight from "@mui/icons-material/ChevronRight";
import ExpandMore from "@mui/icons-material/ExpandMore";
import PlayArrowOutlined from "@mui/icons-material/PlayArrowOutlined";
import {
  centredScrollTop,
  treeKeyAction,
  treeRowHeight,
  treeWindow,
  treeWindowingThreshold,
  visibleTreeRows,
  type TreeKey,
  type TreeNode,
  type TreeRow,
} from "./address-space-tree";
import { ConnectionArea } from "../shared/components/ConnectionArea";
import { ResidentMenu } from "../shared/components/ResidentMenu";
import { Tooltip } from "../shared/components/Tooltip";
import { NodeClassIcon } from "./NodeClassIcon";
import { useNamespaceArray } from "./namespace-array";
import {
  namespaceRowColors,
  nodeClassName,
  nodeNamespaceColor,
  withStandardNamespaceColor,
  type NamespaceColorRule,
} from "./namespace-colors";
import { lazyPane } from "../shared/lazy-pane";
import type { TreeSettingsHandle } from "./TreeSettingsDialog";
import { encodeNodeDrag, nodeDragType, type NodeDragPayload } from "./node-drag";

// The settings dialog, with the kit's dialog and fields, comes in its own chunk when first opened
// (or by the idle preload): the tree on the first screen draws none of it.
const TreeSettingsDialog = lazyPane(() => import("./TreeSettingsDialog").then((dialog) => dialog.TreeSettingsDialog));

export interface TreeNodeTarget {
  nodeId: string;
  browseName: string;
  displayName: string;
  nodeClass: number;
}

export interface AddressSpaceTreeProps {
  root: TreeNode;
  selectedNodeId?: string;
  selectedNode?: TreeNode;
  focusRequest?: number;
  enabled: boolean;
  hideRoot?: boolean;
  revealSelection?: boolean;
  selectionOnly?: boolean;
  isSelectable?: (node: TreeNode) => boolean;
  onToggle: (node: TreeNode) => void;
  onSelect: (node: TreeNode) => void;
  onCall?: (method: TreeNode, parent?: TreeNode) => void;
  onMonitor?: (node: TreeNode) => void;
  onAddNode?: (node: TreeNode) => void;
  onAddReference?: (node: TreeNode) => void;
  onDeleteNode?: (node: TreeNode) => void;
  onShowInGraph?: (node: TreeNode, parent?: TreeNode) => void;
  namespaceColors?: readonly NamespaceColorRule[];
  onNamespaceColorsChange?: (rules: NamespaceColorRule[]) => void | Promise<unknown>;
  /** The node a drag out of the tree carries when it starts, undefined when it ends. */
  onNodeDrag?: (node: NodeDragPayload | undefined) => void;
}

export interface MethodCallButtonProps {
  name: string;
  onCall: () => void;
  disabled?: boolean;
  tabIndex?: number;
  className?: string;
}

// The tree's row buttons share one style: the page's style sheet then holds a Method row's
// button from the first draw of the Objects row, whose settings button has it, and opening the
// first folder with Methods adds no rule (a new rule restyles the whole page).
const rowButtonStyle = { width: 24, height: 24, padding: "3px", flex: "none", "& .MuiSvgIcon-root": { fontSize: 16 } } as const;

// A double click on the button must call once and never toggle the row it sits in.
export function MethodCallButton({ name, onCall, disabled = false, tabIndex, className }: MethodCallButtonProps) {
  return (
    <Tooltip title="Call method">
      <span>
        <IconButton
          size="small"
          aria-label={"Call " + name}
          title=""
          disabled={disabled}
          tabIndex={tabIndex}
          className={className}
          sx={rowButtonStyle}
          onClick={(event) => {
            event.stopPropagation();
            if (event.detail <= 1) onCall();
          }}
          onDoubleClick={(event) => event.stopPropagation()}
          onKeyDown={(event) => event.stopPropagation()}
        >
          <PlayArrowOutlined />
        </IconButton>
      </span>
    </Tooltip>
  );
}

interface MenuState {
  row: TreeRow;
  parent?: TreeNode;
  left: number;
  top: number;
  kind: "context" | "graph";
}

function rowTitle(node: TreeNode): string {
  const name = node.displayName || node.browseName;
  return name + " — " + node.nodeId + " · " + nodeClassName(node.nodeClass);
}

function parentOf(rows: readonly TreeRow[], index: number): TreeNode | undefined {
  if (index < 0) return undefined;
  for (let candidate = index - 1; candidate >= 0; candidate -= 1) {
    if (rows[candidate].depth < rows[index].depth) return rows[candidate].node;
  }
  return undefined;
}

const objectsFolderId = "i=85";

const arrowKeys = new Set<string>(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]);

// A row names itself to its handlers by its key, not its index: opening a branch moves every
// row below it, and rows that only moved are not drawn again.
interface RowActions {
  click: (event: MouseEvent, rowKey: string) => void;
  doubleClick: (rowKey: string) => void;
  contextMenu: (event: MouseEvent, rowKey: string) => void;
  focus: (rowKey: string) => void;
  dragStart: (event: DragEvent, node: TreeNode) => void;
  dragEnd: () => void;
  toggle: (node: TreeNode) => void;
  call: (node: TreeNode, rowKey: string) => void;
  openSettings: () => void;
}

// A row's node is the tree's own object, changed in place as it is browsed and opened: the row
// takes what it shows of that bookkeeping as values of its own, so a row whose node did not
// change is not drawn again when another row opens.
interface TreeRowItemProps {
  node: TreeNode;
  depth: number;
  rowKey: string;
  expanded: boolean | undefined;
  loading: boolean | undefined;
  hasToggle: boolean;
  /** The row's offset in a windowed list, which places its rows themselves. */
  top: number | undefined;
  selected: boolean;
  focused: boolean;
  draggable: boolean;
  selectable: boolean;
  color: string | undefined;
  mode: "light" | "dark";
  showCall: boolean;
  showSettings: boolean;
  savingColors: boolean;
  actions: { readonly current: RowActions };
}

// The toggle's glyphs are the same elements in every row, so a row drawn again for its own
// change does not draw its toggle again.
const expandedGlyph = <ExpandMore fontSize="inherit" />;
const collapsedGlyph = <ChevronRight fontSize="inherit" />;

const TreeRowItem = memo(function TreeRowItem(props: TreeRowItemProps) {
  const { node, depth, rowKey, hasToggle, expanded, loading, actions } = props;
  const name = node.displayName || node.browseName;
  const shades = props.color === undefined ? undefined : namespaceRowColors(props.mode, props.color);
  return (
    <div
      role="treeitem"
      className="xq-tree-row"
      aria-level={depth + 1}
      aria-expanded={hasToggle ? expanded : undefined}
      aria-selected={props.selected}
      aria-label={name}
      aria-busy={loading || undefined}
      tabIndex={props.focused ? 0 : -1}
      title={rowTitle(node)}
      draggable={props.draggable}
      aria-disabled={props.selectable ? undefined : true}
      style={{
        paddingLeft: 8 + 17 * depth,
        ...(shades
          ? ({
              "--xq-namespace-color": shades.background,
              "--xq-namespace-hover": shades.hover,
              "--xq-namespace-selected": shades.selected,
            } as CSSProperties)
          : null),
        ...(props.top !== undefined ? { position: "absolute", top: props.top, left: 0, right: 0 } : null),
      }}
      onClick={(event) => actions.current.click(event, rowKey)}
      onDoubleClick={() => actions.current.doubleClick(rowKey)}
      onContextMenu={(event) => actions.current.contextMenu(event, rowKey)}
      onFocus={() => actions.current.focus(rowKey)}
      onDragStart={(event) => actions.current.dragStart(event, node)}
      onDragEnd={() => actions.current.dragEnd()}
    >
      <span
        className="xq-tree-toggle"
        aria-hidden="true"
        onClick={(event) => {
          event.stopPropagation();
          if (hasToggle) actions.current.toggle(node);
        }}
        onDoubleClick={(event) => event.stopPropagation()}
      >
        {hasToggle && (expanded ? expandedGlyph : collapsedGlyph)}
      </span>
      <NodeClassIcon node={node} />
      <span className="xq-tree-label">{name}</span>
      {loading && <span className="xq-tree-busy">…</span>}
      {props.showCall && (
        <span className="xq-tree-call">
          <MethodCallButton name={name} tabIndex={-1} onCall={() => actions.current.call(node, rowKey)} />
        </span>
      )}
      {props.showSettings && (
        <Tooltip title="Tree view settings">
          <span className="xq-tree-settings">
            <IconButton
              size="small"
              aria-label="Tree view settings"
              title=""
              tabIndex={-1}
              disabled={props.savingColors}
              sx={rowButtonStyle}
              onClick={(event) => {
                event.stopPropagation();
                actions.current.openSettings();
              }}
              onDoubleClick={(event) => event.stopPropagation()}
              onKeyDown={(event) => event.stopPropagation()}
            >
              <TuneOutlined />
            </IconButton>
          </span>
        </Tooltip>
      )}
    </div>
  );
});

export function AddressSpaceTree(props: AddressSpaceTreeProps) {
  const { root, enabled, hideRoot = false, selectionOnly = false, isSelectable = () => true } = props;
  const selectedId = props.selectedNode?.nodeId ?? props.selectedNodeId;
  const rows = useMemo(() => {
    const all = visibleTreeRows(root);
    return hideRoot ? all.slice(1).map((row) => ({ ...row, depth: row.depth - 1 })) : all;
  }, [root, hideRoot]);
  const selectedIndex = useMemo(() => {
    if (props.selectedNode) return rows.findIndex((row) => row.node === props.selectedNode);
    return selectedId === undefined ? -1 : rows.findIndex((row) => row.node.nodeId === selectedId);
  }, [rows, props.selectedNode, selectedId]);
  const [focusedKey, setFocusedKey] = useState<string | undefined>(undefined);
  const focusedIndex = useMemo(() => {
    const index = focusedKey === undefined ? -1 : rows.findIndex((row) => row.rowKey === focusedKey);
    return index >= 0 ? index : selectedIndex >= 0 ? selectedIndex : 0;
  }, [rows, focusedKey, selectedIndex]);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(0);
  const [menu, setMenu] = useState<MenuState | undefined>(undefined);
  // The menu is made on its first opening and then kept.
  const [menuMade, setMenuMade] = useState(false);
  if (menu && !menuMade) setMenuMade(true);
  const scroller = useRef<HTMLDivElement>(null);
  const pendingFocus = useRef(false);
  const mode = useTheme().palette.mode;
  const standardColor = applicationTokens(mode).accent;
  const namespaces = useNamespaceArray();
  const rules = useMemo(
    () => withStandardNamespaceColor(props.namespaceColors ?? [], standardColor),
    [props.namespaceColors, standardColor],
  );
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [savingColors, setSavingColors] = useState(false);
  const settings = useRef<TreeSettingsHandle>(null);
  const offersSettings = !selectionOnly && props.onNamespaceColorsChange !== undefined;

  const saveColors = (next: NamespaceColorRule[]) => {
    const saving = props.onNamespaceColorsChange?.(next);
    if (!saving) return;
    setSavingColors(true);
    void Promise.resolve(saving)
      .catch(() => undefined)
      .finally(() => setSavingColors(false));
  };
  const windowed = rows.length > treeWindowingThreshold && !rows.some((row) => row.node.error);
  const { start, end } = treeWindow(rows.length, scrollTop, viewHeight, windowed);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    // Reading the height here lays the page out before it is painted. Only a tree that mounts
    // windowed needs it for its first frame; the observer reports it once layout is done.
    if (windowed || typeof ResizeObserver === "undefined") setViewHeight(element.clientHeight);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setViewHeight(element.clientHeight));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (enabled) return;
    setMenu(undefined);
    settings.current?.close();
  }, [enabled]);

  const scrollToRow = (index: number, centre: boolean) => {
    const element = scroller.current;
    if (!element || index < 0) return;
    const top = index * treeRowHeight;
    // A row already in view needs no scroll: asking the element where it stands would lay out
    // the whole page in the middle of the task that draws the tree.
    if (!(centre && windowed) && viewHeight > 0 && top >= scrollTop && top + treeRowHeight <= scrollTop + viewHeight) return;
    const height = element.clientHeight;
    if (centre && windowed) element.scrollTop = centredScrollTop(index, height);
    else if (top < element.scrollTop) element.scrollTop = top;
    else if (top + treeRowHeight > element.scrollTop + height) element.scrollTop = top + treeRowHeight - height;
    setScrollTop(element.scrollTop);
  };

  // Both a focus request and a revealed selection scroll the selected row into view; only the
  // focus request takes the keyboard focus away from wherever the user is typing.
  useEffect(() => {
    if (!props.revealSelection || selectedIndex < 0) return;
    scrollToRow(selectedIndex, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.revealSelection, selectedIndex, rows]);

  useEffect(() => {
    if (!props.focusRequest) return;
    setFocusedKey(undefined);
    scrollToRow(selectedIndex, true);
    if (!props.revealSelection) pendingFocus.current = true;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.focusRequest]);

  // The rows in the document are those from `start` on, in order.
  const rowElement = (index: number) =>
    scroller.current?.querySelectorAll<HTMLElement>(".xq-tree-row")[index - start] ?? undefined;
  const indexOfRow = (rowKey: string) => rows.findIndex((row) => row.rowKey === rowKey);

  useEffect(() => {
    if (!pendingFocus.current) return;
    pendingFocus.current = false;
    rowElement(focusedIndex)?.focus();
  });

  const moveFocus = (index: number) => {
    const row = rows[index];
    setFocusedKey(row.rowKey);
    if (isSelectable(row.node)) props.onSelect(row.node);
    scrollToRow(index, false);
    pendingFocus.current = true;
  };

  const select = (row: TreeRow) => {
    setFocusedKey(row.rowKey);
    if (isSelectable(row.node)) props.onSelect(row.node);
  };

  const activate = (index: number, target?: { left: number; top: number }) => {
    const row = rows[index];
    if (props.onShowInGraph) {
      const box = target ?? rowElement(index)?.getBoundingClientRect();
      setMenu({ row, parent: parentOf(rows, index), left: box?.left ?? 0, top: box?.top ?? 0, kind: "graph" });
    } else if (!selectionOnly && row.node.nodeClass === 4 && props.onCall) {
      props.onCall(row.node, parentOf(rows, index));
    } else {
      props.onToggle(row.node);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!enabled || rows.length === 0) return;
    if (arrowKeys.has(event.key)) {
      event.preventDefault();
      const action = treeKeyAction(rows, focusedIndex, event.key as TreeKey);
      if (action.kind === "focus") moveFocus(action.index);
      else if (action.kind === "toggle") props.onToggle(rows[action.index].node);
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      activate(focusedIndex);
    }
  };

  const onRowClick = (event: MouseEvent, rowKey: string) => {
    const index = indexOfRow(rowKey);
    if (index < 0) return;
    select(rows[index]);
    if (props.onShowInGraph) activate(index, { left: event.clientX, top: event.clientY });
  };

  const onRowDoubleClick = (rowKey: string) => {
    const index = indexOfRow(rowKey);
    if (index >= 0 && !props.onShowInGraph) activate(index);
  };

  const onContextMenu = (event: MouseEvent, rowKey: string) => {
    if (selectionOnly) return;
    event.preventDefault();
    const index = indexOfRow(rowKey);
    if (index < 0) return;
    select(rows[index]);
    setMenu({ row: rows[index], parent: parentOf(rows, index), left: event.clientX, top: event.clientY, kind: "context" });
  };

  const onDragStart = (event: DragEvent, node: TreeNode) => {
    if ((event.target as HTMLElement).closest?.("button")) {
      event.preventDefault();
      return;
    }
    const payload = { nodeId: node.nodeId, browseName: node.browseName, displayName: node.displayName, nodeClass: node.nodeClass };
    event.dataTransfer.setData(nodeDragType, encodeNodeDrag(payload));
    event.dataTransfer.setData("text/plain", node.nodeId);
    event.dataTransfer.effectAllowed = "copy";
    props.onNodeDrag?.(payload);
  };

  const closeMenuWith = (action?: (node: TreeNode, parent?: TreeNode) => void) => {
    const current = menu;
    setMenu(undefined);
    if (current && action) action(current.row.node, current.parent);
  };

  // Row handlers read the current props through one stable object, so that a row whose own
  // data did not change is not drawn again while the list scrolls.
  const rowActions = useRef<RowActions>(null as unknown as RowActions);
  rowActions.current = {
    click: onRowClick,
    doubleClick: onRowDoubleClick,
    contextMenu: onContextMenu,
    focus: (rowKey) => setFocusedKey(rowKey),
    dragStart: onDragStart,
    dragEnd: () => props.onNodeDrag?.(undefined),
    toggle: (node) => props.onToggle(node),
    call: (node, rowKey) => props.onCall?.(node, parentOf(rows, indexOfRow(rowKey))),
    openSettings: () => setSettingsOpen(true),
  };

  const drawn = rows.slice(start, end);
  const rowElements = drawn.map((row, offset) => {
    const index = start + offset;
    const node = row.node;
    return (
      <TreeRowItem
        key={row.rowKey}
        node={node}
        depth={row.depth}
        rowKey={row.rowKey}
        expanded={node.expanded}
        loading={node.loading}
        hasToggle={!node.loaded || (node.children ?? []).length > 0}
        top={windowed ? index * treeRowHeight : undefined}
        selected={index === selectedIndex}
        focused={index === focusedIndex}
        draggable={enabled && !selectionOnly}
        selectable={!selectionOnly || isSelectable(node)}
        color={nodeNamespaceColor(node, namespaces, rules)}
        mode={mode}
        showCall={!selectionOnly && node.nodeClass === 4 && props.onCall !== undefined}
        showSettings={offersSettings && row.depth === 0 && node.nodeId === objectsFolderId}
        savingColors={savingColors}
        actions={rowActions}
      />
    );
  });

  const menuNode = menu?.row.node;
  const menuItems = [];
  if (menu && menuNode) {
    if (props.onShowInGraph)
      menuItems.push(<MenuItem key="graph" onClick={() => closeMenuWith(props.onShowInGraph)}>Show in Graph</MenuItem>);
    if (menu.kind === "context") {
      if (menuNode.nodeClass === 2 && props.onMonitor)
        menuItems.push(<MenuItem key="monitor" onClick={() => closeMenuWith(props.onMonitor)}>Monitor Value</MenuItem>);
      if (menuNode.nodeClass === 4 && props.onCall)
        menuItems.push(<MenuItem key="call" onClick={() => closeMenuWith(props.onCall)}>Call</MenuItem>);
      menuItems.push(
        <MenuItem key="add-node" disabled={!enabled} onClick={() => closeMenuWith(props.onAddNode)}>Add Node…</MenuItem>,
        <MenuItem key="add-reference" disabled={!enabled} onClick={() => closeMenuWith(props.onAddReference)}>Add Reference…</MenuItem>,
        <MenuItem key="delete-node" disabled={!enabled} onClick={() => closeMenuWith(props.onDeleteNode)}>Delete Node…</MenuItem>,
      );
    }
  }

  return (
    <ConnectionArea connected={enabled}>
      <div
        ref={scroller}
        className="xq-tree"
        role="tree"
        aria-label="Address space"
        onKeyDown={onKeyDown}
        onScroll={(event) => {
          setScrollTop(event.currentTarget.scrollTop);
          if (menu) setMenu(undefined);
          settings.current?.close();
        }}
      >
        {/* The rows keep one parent whether the list is windowed or not: a branch that opens
            or closes across the threshold then moves rows instead of making them anew, and the
            row that has the keyboard focus keeps it. */}
        <div className="xq-tree-virtual" style={windowed ? { height: rows.length * treeRowHeight } : undefined}>
          {rowElements}
        </div>
      </div>
      {menuMade && (
        <ResidentMenu
          open={menu !== undefined && menuItems.length > 0}
          onClose={() => setMenu(undefined)}
          anchorReference="anchorPosition"
          anchorPosition={menu ? { left: menu.left, top: menu.top } : undefined}
        >
          {menuItems}
        </ResidentMenu>
      )}
      {settingsOpen && (
        <Suspense fallback={null}>
          <TreeSettingsDialog
            handle={settings}
            namespaces={namespaces}
            rules={rules}
            standardColor={standardColor}
            onClose={() => setSettingsOpen(false)}
            onChange={saveColors}
          />
        </Suspense>
      )}
    </ConnectionArea>
  );
}
