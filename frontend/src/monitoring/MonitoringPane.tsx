// The data-change pane: the Subscriptions table over the DataChange MonitoredItems table, their
// dialogs and context menus, and the drop target for address-space nodes. The pane owns no
// monitoring state: it shows what it is given and hands every change to its callbacks, so the
// main window and the detached Data Change window share it unchanged.
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutlineOutlined";
import EditOutlinedIcon from "@mui/icons-material/EditOutlined";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import { alpha, useTheme } from "@mui/material/styles";
import type { GridColDef, GridRowId } from "@mui/x-data-grid";
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent, type ReactNode } from "react";
import type { BridgeClient } from "../bridge/client";
import { useNodeDropTarget, type NodeDragPayload } from "../address-space";
import { BrowseNameCell, DataTable, IconAction, NodeIdCell, SectionTitle, Splitter, useDataTableApiRef, Tooltip } from "../shared/components";
import { BridgeContext } from "../shared/bridge-context";
import { dataValueDocument, useValueSchemaStore, useValueSchemas, ValueDetailsDialog } from "../values";
import {
  dataChangeSettingsOf,
  newItemSettings,
  storedSubscriptionSettings,
  type DataChangeRecord,
  type DataChangeSettings,
  type MonitoredNodeSummary,
  type SubscriptionRecord,
  type SubscriptionSettings,
} from "./monitoring";
import { ItemValues } from "./item-values";
import { DataChangeDialog, SubscriptionDialog } from "./MonitoringDialogs";
import { MonitoringEmptyState } from "./MonitoringEmptyState";
import {
  attributeName,
  itemSubscription,
  keptItemRows,
  movedTableShare,
  subscriptionColumnKey,
  subscriptionColumnText,
  tableShare,
} from "./monitoring-pane-model";
import { useFrameValue } from "./use-frame-value";
import { useWhileShown } from "../shared/pane-shown";
import { dataValueText, staleMarkTitle, staleValueText, tooltipText, typedDataValueRows, type StaleMark } from "./value-rows";

type SubscriptionEntry = Partial<SubscriptionRecord> & { resource: number };
type DataChangeEntry = Partial<DataChangeRecord> & { resource: number; subscription: number; nodeId: string; attributeId: number };

export interface MonitorCreateRequest {
  revision: number;
  node: MonitoredNodeSummary;
  attributeId: number;
}

export interface MonitoringPaneProps {
  mode?: string;
  node?: MonitoredNodeSummary;
  subscriptions: readonly SubscriptionEntry[];
  dataChanges: readonly DataChangeEntry[];
  selectedSubscription?: number;
  defaultSubscription?: number;
  selectedDataChange?: number;
  enabled: boolean;
  busy?: boolean;
  /** Set while the values shown are not live (a silent server, a lost connection). */
  stale?: StaleMark | null;
  /** False in the Data Change window, which shows the items only. */
  showSubscriptions?: boolean;
  bridge?: BridgeClient | null;
  createRequest?: MonitorCreateRequest;
  onCreateHandled?: (revision: number) => void;
  onAddSubscription?: (settings?: SubscriptionSettings) => unknown;
  onModifySubscription?: (resource: number, settings: SubscriptionSettings) => unknown;
  onRemoveSubscription?: (resource?: number) => unknown;
  /** A promise answered is waited for by the item dialog, which closes once it is truthy (`ItemRefusal` aside). */
  onAddDataChange?: (settings: DataChangeSettings) => unknown;
  onModifyDataChange?: (resource: number, settings: DataChangeSettings) => unknown;
  onRemoveDataChange?: (resource?: number) => unknown;
  onDefaultSubscription?: (resource: number) => void;
  onDropDataChange?: (node: NodeDragPayload) => unknown;
  /** In the Data Change window: the node the main window's tree is dragging, if any. */
  draggedNode?: NodeDragPayload;
  onSelectSubscription?: (resource: number) => void;
  onSelectDataChange?: (resource: number) => void;
  onLiftOut?: () => void;
  eventPane?: (subscriptionPane: ReactNode) => ReactNode;
  /**
   * The items as they are now, values included, when `dataChanges` changes only with the items
   * themselves (the main window's store): the value cells follow it directly, so a change of
   * values draws those cells and nothing else of the pane.
   */
  liveItems?: LiveItems;
}

/**
 * The answer of an item change the dialog waits for when the server refused it: the dialog
 * shows the sentence until the user edits or applies again, while the caller reports it as a
 * note as well (a note stays under the dialog's layer in a narrow window). Any other truthy
 * answer is a change made; a falsy one leaves the dialog open as it is.
 */
export interface ItemRefusal {
  refused: string;
}

export interface LiveItems {
  subscribe(listener: () => void): () => void;
  current(): readonly DataChangeEntry[];
}

type DialogState =
  | { kind: "subscription"; resource?: number; initial?: SubscriptionSettings }
  | { kind: "item"; resource?: number; initial: DataChangeSettings; applying?: boolean; refusal?: string };

interface MenuState {
  table: "subscription" | "item";
  resource: number;
  left: number;
  top: number;
}

const variableClass = 2;

export function MonitoringPane(props: MonitoringPaneProps) {
  const body = <MonitoringPaneBody {...props} />;
  return props.bridge ? <BridgeContext.Provider value={props.bridge}>{body}</BridgeContext.Provider> : body;
}

function rowId(row: { resource: number }): GridRowId {
  return row.resource;
}

function selectionModel(selected: number | undefined) {
  return { type: "include" as const, ids: new Set<GridRowId>(selected === undefined ? [] : [selected]) };
}

function resourceOf(event: MouseEvent<HTMLElement>): number | undefined {
  const id = event.currentTarget.getAttribute("data-id");
  return id === null ? undefined : Number(id);
}

function MonitoringPaneBody(props: MonitoringPaneProps) {
  const {
    subscriptions,
    dataChanges,
    selectedSubscription,
    defaultSubscription,
    selectedDataChange,
    enabled,
    busy = false,
    showSubscriptions = true,
  } = props;
  const [share, setShare] = useState<number>(tableShare.initial);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [details, setDetails] = useState<DataChangeEntry | null>(null);
  const paneRef = useRef<HTMLDivElement>(null);
  const itemsApi = useDataTableApiRef();
  const latest = useRef(props);
  latest.current = props;

  // Values arrive many times a second; the items table follows them once per frame. The grid
  // keeps its rows while only values change (a new row list makes it rebuild its whole row
  // model), and keeps each row's object while its item changes only in value, so that rows
  // listed beside it leave it alone; the value cells read their item's value from
  // `itemValues`, and only the cells of the items that changed render again.
  const shownItems = useFrameValue(dataChanges, sameRows);
  const [itemValues] = useState(() => new ItemValues());
  const keptRows = useRef(shownItems);
  keptRows.current = keptItemRows(shownItems, keptRows.current);
  const itemRows = keptRows.current;
  const { liveItems } = props;
  // With a live source the rows may hold older values than it does: the cells take its.
  itemValues.take(liveItems ? liveItems.current() : shownItems);
  useLayoutEffect(() => itemValues.notify(), [itemValues, shownItems]);
  const values = useMemo(() => shownItems.map((item) => item.value), [shownItems]);
  const registry = useValueSchemas(values, enabled);
  const schemas = useValueSchemaStore(enabled);
  // A hidden pane follows nothing: shown again, it takes at once what came meanwhile.
  useWhileShown(() => {
    if (!liveItems) return;
    const follow = () => {
      const items = liveItems.current();
      if (!itemValues.take(items)) return;
      // Types to look up come with values that changed, not with every item each frame.
      schemas.ensure(itemValues.changedValues());
      itemValues.notify();
    };
    const unsubscribe = liveItems.subscribe(follow);
    follow();
    return unsubscribe;
  }, [liveItems, itemValues, schemas]);

  const canAdd = enabled && !busy;
  const subscriptionPicked = subscriptions.some((entry) => entry.resource === selectedSubscription);
  const itemPicked = dataChanges.some((entry) => entry.resource === selectedDataChange);

  // Dialogs and menus belong to a connection; they close when it goes.
  useEffect(() => {
    if (enabled) return;
    setDialog(null);
    setMenu(null);
    setDetails(null);
  }, [enabled]);

  const revision = props.createRequest?.revision;
  useEffect(() => {
    const { createRequest, onCreateHandled } = latest.current;
    if (!createRequest) return;
    if (latest.current.enabled) {
      setDialog({
        kind: "item",
        initial: newItemSettings(createRequest.node, latest.current.defaultSubscription, createRequest.attributeId),
      });
    }
    onCreateHandled?.(createRequest.revision);
  }, [revision]);

  useEffect(() => {
    if (selectedDataChange === undefined) return;
    const index = shownItems.findIndex((entry) => entry.resource === selectedDataChange);
    if (index >= 0) itemsApi.current?.scrollToIndexes?.({ rowIndex: index });
  }, [selectedDataChange, shownItems.length]);

  // The columns are made once: what their cells show of the pane's state (the default
  // subscription, the connection, the stale mark, the subscriptions' ids) comes to the cells
  // through the contexts below, so that a change of it draws those cells alone. New columns
  // make the grid take its whole column set again and draw every row shown, which with a
  // connection coming back (the connection, the mark and the subscriptions all change) made
  // long frames of both tables.
  const subscriptionColumns = useMemo<GridColDef<SubscriptionEntry>[]>(
    () => [
      {
        field: "default",
        headerName: "Default",
        width: 80,
        sortable: false,
        renderCell: (params) => (
          <DefaultSubscriptionCell
            row={params.row}
            onDefault={(resource) => latest.current.onDefaultSubscription?.(resource)}
          />
        ),
      },
      { field: "subscriptionId", headerName: "Subscription", width: 110 },
      {
        field: "publishingEnabled",
        headerName: "Publishing",
        width: 100,
        valueGetter: (_value, row) => (row.publishingEnabled ? "Enabled" : "Disabled"),
      },
      { field: "publishingInterval", headerName: "Interval (ms)", width: 110 },
      { field: "lifetimeCount", headerName: "Lifetime", width: 90 },
      { field: "maxKeepAliveCount", headerName: "Keep-alive", width: 90 },
      { field: "maxNotificationsPerPublish", headerName: "Max notifications", width: 140 },
      { field: "priority", headerName: "Priority", width: 80 },
    ],
    [],
  );
  const defaultCellState = useMemo(() => ({ defaultSubscription, enabled }), [defaultSubscription, enabled]);

  // The subscription column follows only a change of what it shows, not each of the list.
  const subscriptionKey = useMemo(() => subscriptionColumnKey(subscriptions), [subscriptions]);
  const shownSubscriptions = useMemo(() => subscriptions, [subscriptionKey]);
  // The mark comes as a new object with every render of the owner (while a server is silent,
  // each connection information notification brings one): taken by its content, so that the
  // value cells are drawn again only when the mark changes.
  const staleReason = props.stale?.reason;
  const staleSince = props.stale?.lastAnswerAt ?? null;
  const stale = useMemo<StaleMark | null>(() => (staleReason ? { reason: staleReason, lastAnswerAt: staleSince } : null), [staleReason, staleSince]);
  const itemColumns = useMemo<GridColDef<DataChangeEntry>[]>(
    () => [
      { field: "label", headerName: "Label", width: 130 },
      {
        field: "subscription",
        headerName: "Subscription",
        // As wide as the subscriptions table's column of that title, which shows it whole.
        width: 110,
        // The text copied and read out; the cell draws it from the subscriptions shown.
        valueGetter: (_value, row) => subscriptionColumnText(latest.current.subscriptions, row.subscription),
        renderCell: (params) => <SubscriptionCell subscription={params.row.subscription} />,
      },
      { field: "nodeId", headerName: "NodeId", width: 170, renderCell: (params) => <NodeIdCell value={params.value} /> },
      { field: "browseName", headerName: "BrowseName", width: 140, renderCell: (params) => <BrowseNameCell value={params.value} /> },
      { field: "attributeId", headerName: "Attribute", width: 90, valueGetter: (_value, row) => attributeName(row.attributeId) },
      {
        field: "value",
        headerName: "Value",
        minWidth: 140,
        sortable: false,
        renderCell: (params) => <ItemValueCell resource={params.row.resource} values={itemValues} />,
      },
    ],
    [itemValues],
  );
  const valueCellState = useMemo(() => ({ registry, stale }), [registry, stale]);

  const openItemDialog = (initial: DataChangeSettings, resource?: number) => setDialog({ kind: "item", initial, resource });
  const addItemDialog = () => {
    const node = props.node ?? { nodeId: "", browseName: "", displayName: "", nodeClass: variableClass };
    openItemDialog(newItemSettings(node, defaultSubscription));
  };
  const modifyItemDialog = (resource: number | undefined) => {
    const item = dataChanges.find((entry) => entry.resource === resource);
    if (item) openItemDialog(dataChangeSettingsOf(item), item.resource);
  };
  const modifySubscriptionDialog = (resource: number | undefined) => {
    const subscription = subscriptions.find((entry) => entry.resource === resource);
    if (subscription) setDialog({ kind: "subscription", resource, initial: storedSubscriptionSettings(subscription as SubscriptionRecord) });
  };

  const drop = useNodeDropTarget(enabled, (node) => {
    if (!node) return;
    if (node.nodeClass !== variableClass) {
      openItemDialog(newItemSettings(node, defaultSubscription));
    } else if (props.onDropDataChange) {
      void props.onDropDataChange(node);
    } else {
      void props.onAddDataChange?.(newItemSettings(node, defaultSubscription));
    }
  }, props.draggedNode);

  // Reads the latest props: the tables below keep their handlers from render to render.
  const openMenu = (table: MenuState["table"]) => (event: MouseEvent<HTMLElement>) => {
    const resource = resourceOf(event);
    const current = latest.current;
    if (resource === undefined || !current.enabled) return;
    event.preventDefault();
    if (table === "subscription") current.onSelectSubscription?.(resource);
    else current.onSelectDataChange?.(resource);
    setMenu({ table, resource, left: event.clientX, top: event.clientY });
  };

  // Like the items table: the owner renders the pane for reasons of its own (the connection's
  // silence, each second), which give the grid nothing new to draw.
  const subscriptionTable = useMemo(
    () => (
      <DataTable<SubscriptionEntry>
        aria-label="Subscriptions table"
        rows={subscriptions as SubscriptionEntry[]}
        columns={subscriptionColumns}
        fillColumn="priority"
        getRowId={rowId}
        hideFooter
        disableColumnMenu
        disableColumnSorting
        disableColumnFilter
        rowSelectionModel={selectionModel(selectedSubscription)}
        onRowSelectionModelChange={(model) => {
          const [first] = [...model.ids];
          if (first !== undefined) latest.current.onSelectSubscription?.(Number(first));
        }}
        slotProps={{ row: { onContextMenu: openMenu("subscription") } }}
      />
    ),
    [subscriptions, subscriptionColumns, selectedSubscription],
  );

  // The Events pane shows this section in half its width, beside its own items: there Modify
  // and Remove are icons, as that section's are, so that three text buttons stacked on lines of
  // their own at a small window do not leave the table no room for a row.
  const compactSubscriptionActions = props.mode === "events";
  const subscriptionSection = (
    <section className="xq-monitor-section" aria-label="Subscriptions">
      <SectionTitle
        title="Subscriptions"
        actions={
          <>
            <Button size="small" variant="outlined" disabled={!canAdd} onClick={() => setDialog({ kind: "subscription" })}>
              Add subscription
            </Button>
            {compactSubscriptionActions ? (
              <>
                <IconAction
                  label="Modify subscription"
                  icon={<EditOutlinedIcon fontSize="small" />}
                  disabled={!canAdd || !subscriptionPicked}
                  onClick={() => modifySubscriptionDialog(selectedSubscription)}
                />
                <IconAction
                  label="Remove subscription"
                  icon={<DeleteOutlineIcon fontSize="small" />}
                  disabled={!canAdd || !subscriptionPicked}
                  onClick={() => void props.onRemoveSubscription?.(selectedSubscription)}
                />
              </>
            ) : (
              <>
                <Button size="small" variant="outlined" disabled={!canAdd || !subscriptionPicked} onClick={() => modifySubscriptionDialog(selectedSubscription)}>
                  Modify subscription
                </Button>
                <Button size="small" variant="outlined" disabled={!canAdd || !subscriptionPicked} onClick={() => void props.onRemoveSubscription?.(selectedSubscription)}>
                  Remove subscription
                </Button>
              </>
            )}
          </>
        }
      />
      <div className="xq-monitor-table">
        <DefaultCellContext.Provider value={defaultCellState}>{subscriptionTable}</DefaultCellContext.Provider>
      </div>
    </section>
  );

  // The same element while only values change, so that React leaves the grid alone.
  const itemTable = useMemo(
    () => (
      <DataTable<DataChangeEntry>
        aria-label="DataChange MonitoredItems table"
        apiRef={itemsApi}
        rows={itemRows as DataChangeEntry[]}
        columns={itemColumns}
        fillColumn="value"
        getRowId={rowId}
        hideFooter
        disableColumnMenu
        disableColumnSorting
        disableColumnFilter
        slots={itemSlots}
        rowSelectionModel={selectionModel(selectedDataChange)}
        onRowSelectionModelChange={(model) => {
          const [first] = [...model.ids];
          if (first !== undefined) latest.current.onSelectDataChange?.(Number(first));
        }}
        onCellDoubleClick={(params) => {
          if (params.field !== "value") return;
          const item = latest.current.dataChanges.find((entry) => entry.resource === params.row.resource);
          if (item?.value !== undefined) setDetails(item);
        }}
        slotProps={{ row: { onContextMenu: openMenu("item") } }}
      />
    ),
    [itemsApi, itemRows, itemColumns, selectedDataChange],
  );

  const itemSection = (
    <section
      className="xq-monitor-section xq-monitor-drop"
      aria-label="DataChange MonitoredItems"
      {...drop.targetProps}
    >
      <SectionTitle
        title="DataChange MonitoredItems"
        actions={
          <>
            {props.onLiftOut && (
              <Tooltip title="Open DataChanges in a separate window">
                <Button size="small" variant="outlined" aria-label="Open DataChanges in a separate window" onClick={props.onLiftOut}>
                  <OpenInNewIcon fontSize="small" />
                </Button>
              </Tooltip>
            )}
            <Button size="small" variant="outlined" disabled={!canAdd} onClick={addItemDialog}>
              Add item
            </Button>
            <Button size="small" variant="outlined" disabled={!canAdd || !itemPicked} onClick={() => modifyItemDialog(selectedDataChange)}>
              Modify item
            </Button>
            <Button size="small" variant="outlined" disabled={!canAdd || !itemPicked} onClick={() => void props.onRemoveDataChange?.(selectedDataChange)}>
              Remove item
            </Button>
          </>
        }
      />
      <div className="xq-monitor-table">
        <SubscriptionsContext.Provider value={shownSubscriptions}>
          <ValueCellContext.Provider value={valueCellState}>{itemTable}</ValueCellContext.Provider>
        </SubscriptionsContext.Provider>
      </div>
    </section>
  );

  const events = props.mode === "events";
  const rows = !showSubscriptions || events ? undefined : `minmax(0, ${share}fr) 8px minmax(0, ${100 - share}fr)`;

  return (
    <div ref={paneRef} className="xq-monitor-pane" data-xq-monitoring style={rows ? { gridTemplateRows: rows } : undefined}>
      {events ? (
        (props.eventPane?.(subscriptionSection) ?? subscriptionSection)
      ) : (
        <>
          {showSubscriptions && subscriptionSection}
          {showSubscriptions && (
            <Splitter
              orientation="horizontal"
              label="Resize monitoring tables"
              valueNow={Math.round(share)}
              valueMin={tableShare.min}
              valueMax={tableShare.max}
              onMove={(pixels) => setShare((current) => movedTableShare(current, pixels, paneRef.current?.getBoundingClientRect().height ?? 0))}
              onReset={() => setShare(tableShare.initial)}
            />
          )}
          {itemSection}
        </>
      )}
      <Menu
        open={menu !== null && enabled}
        onClose={() => setMenu(null)}
        anchorReference="anchorPosition"
        anchorPosition={menu ? { left: menu.left, top: menu.top } : undefined}
      >
        {menu?.table === "subscription" && [
          <MenuItem key="modify" disabled={busy} onClick={() => (setMenu(null), modifySubscriptionDialog(menu.resource))}>
            Modify Subscription…
          </MenuItem>,
          <MenuItem key="remove" disabled={busy} onClick={() => (setMenu(null), void props.onRemoveSubscription?.(menu.resource))}>
            Remove Subscription
          </MenuItem>,
        ]}
        {menu?.table === "item" && [
          <MenuItem key="modify" disabled={busy} onClick={() => (setMenu(null), modifyItemDialog(menu.resource))}>
            Modify MonitoredItem…
          </MenuItem>,
          <MenuItem key="remove" disabled={busy} onClick={() => (setMenu(null), void props.onRemoveDataChange?.(menu.resource))}>
            Remove MonitoredItem
          </MenuItem>,
        ]}
      </Menu>
      {dialog?.kind === "subscription" && enabled && (
        <SubscriptionDialog
          initial={dialog.initial}
          onClose={() => setDialog(null)}
          onApply={(settings) => {
            setDialog(null);
            if (dialog.resource === undefined) void props.onAddSubscription?.(settings);
            else void props.onModifySubscription?.(dialog.resource, settings);
          }}
        />
      )}
      {dialog?.kind === "item" && enabled && (
        <DataChangeDialog
          mode={dialog.resource === undefined ? "Add" : "Modify"}
          initial={dialog.initial}
          subscriptions={subscriptions}
          defaultSubscription={defaultSubscription}
          busy={dialog.applying}
          refusal={dialog.refusal}
          onEdit={() => setDialog((open) => (open?.kind === "item" && open.refusal !== undefined ? { ...open, refusal: undefined } : open))}
          onClose={() => setDialog(null)}
          onApply={(settings) => {
            const outcome =
              dialog.resource === undefined
                ? props.onAddDataChange?.({ ...settings, subscription: itemSubscription(settings, subscriptions, defaultSubscription) })
                : props.onModifyDataChange?.(dialog.resource, settings);
            if (!isPromiseLike(outcome)) {
              setDialog(null);
              return;
            }
            // The dialog waits for the server: a refusal (reported by the caller) leaves the
            // user's entries in it to be mended, instead of closing on them, and says why.
            const applying = { ...dialog, applying: true, refusal: undefined };
            setDialog(applying);
            const settle = (result: unknown) => {
              const refusal = refusalOf(result);
              setDialog((open) => (open !== applying ? open : result && refusal === undefined ? null : { ...applying, applying: false, refusal }));
            };
            outcome.then(settle, () => settle(false));
          }}
        />
      )}
      {details && <ItemValueDetails item={details} values={itemValues} registry={registry} onClose={() => setDetails(null)} />}
    </div>
  );
}

function refusalOf(answer: unknown): string | undefined {
  const refused = (answer as Partial<ItemRefusal> | null | undefined)?.refused;
  return typeof refused === "string" ? refused : undefined;
}

function isPromiseLike(value: unknown): value is PromiseLike<unknown> {
  return typeof (value as { then?: unknown } | null | undefined)?.then === "function";
}

function ItemsEmptyState() {
  return <MonitoringEmptyState />;
}

const itemSlots = { noRowsOverlay: ItemsEmptyState };

// Same rows in the same order: only values changed, which may wait for the next frame.
function sameRows(a: readonly { resource: number }[], b: readonly { resource: number }[]): boolean {
  return a.length === b.length && a.every((entry, index) => entry.resource === b[index].resource);
}

type ValueRegistry = ReturnType<typeof useValueSchemas>;

const DefaultCellContext = createContext<{ defaultSubscription?: number; enabled: boolean }>({ enabled: false });
const SubscriptionsContext = createContext<readonly SubscriptionEntry[]>([]);
const ValueCellContext = createContext<{ registry?: ValueRegistry; stale: StaleMark | null }>({ stale: null });

function DefaultSubscriptionCell({ row, onDefault }: { row: SubscriptionEntry; onDefault: (resource: number) => void }) {
  const { defaultSubscription, enabled } = useContext(DefaultCellContext);
  return (
    <Checkbox
      size="small"
      checked={row.resource === defaultSubscription}
      disabled={!enabled}
      slotProps={{ input: { "aria-label": "Default subscription #" + String(row.subscriptionId ?? row.resource) } }}
      onChange={(event) => {
        if (event.target.checked) onDefault(row.resource);
      }}
    />
  );
}

function SubscriptionCell({ subscription }: { subscription: number }) {
  return <>{subscriptionColumnText(useContext(SubscriptionsContext), subscription)}</>;
}

// One item's value as it is now. The subscription is kept from render to render: one made anew
// in each render is dropped and taken again after every value the item gets.
function useItemValue(values: ItemValues, resource: number): unknown {
  const subscribe = useCallback((listener: () => void) => values.subscribe(resource, listener), [values, resource]);
  return useSyncExternalStore(subscribe, () => values.get(resource));
}

// One item's value: renders when that item's value changes, whatever the rest of the list does.
function ItemValueCell({ resource, values }: { resource: number; values: ItemValues }) {
  const { registry, stale } = useContext(ValueCellContext);
  const value = useItemValue(values, resource);
  return <ValueCell value={value} registry={registry} stale={stale} />;
}

// The details of one item's value, following it as it changes.
function ItemValueDetails({ item, values, registry, onClose }: { item: DataChangeEntry; values: ItemValues; registry: ReturnType<typeof useValueSchemas>; onClose: () => void }) {
  const value = useItemValue(values, item.resource) ?? item.value;
  if (value === undefined) return null;
  return (
    <ValueDetailsDialog
      open
      title="DataValue Details"
      document={dataValueDocument(value, registry)}
      // A value too large for the page is copied from the item's node, as the item reads it.
      source={{ nodeId: item.nodeId, attributeId: item.attributeId, indexRange: item.indexRange }}
      onClose={onClose}
    />
  );
}

function ValueCell({ value, registry, stale }: { value: unknown; registry?: ValueRegistry; stale: StaleMark | null }) {
  const mark = stale ? <StaleBadge mark={stale} /> : null;
  if (value === undefined) return <span className="xq-ellipsis">{mark}—</span>;
  const text = dataValueText(value, registry);
  const tooltip = tooltipText(typedDataValueRows(value, registry));
  return (
    <span className="xq-mono xq-ellipsis" title={stale ? staleMarkTitle(stale) + "\n" + tooltip : tooltip}>
      {mark}
      {text}
      {stale ? <span className="xq-stale-detail">{"  " + staleValueText(value)}</span> : null}
    </span>
  );
}

// A small mark before a value that is not live; its text says which way.
function StaleBadge({ mark }: { mark: StaleMark }) {
  const palette = useTheme().palette;
  return (
    <span
      className="xq-stale-mark"
      aria-label={staleMarkTitle(mark)}
      style={{
        marginRight: 6,
        padding: "0 4px",
        borderRadius: 3,
        fontSize: 11,
        fontFamily: "inherit",
        border: "1px solid " + palette.warning.main,
        color: palette.text.primary,
        backgroundColor: alpha(palette.warning.main, 0.2),
      }}
    >
      {mark.reason === "silent" ? "Stale" : "Not live"}
    </span>
  );
}
