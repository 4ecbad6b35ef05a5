// The Events pane: the subscriptions beside the event monitored items, above the history of the
// events they delivered, and the dialog that adds or modifies an item.
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import IconButton from "@mui/material/IconButton";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import Typography from "@mui/material/Typography";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutlineOutlined";
import EditOutlinedIcon from "@mui/icons-material/EditOutlined";
import type { GridColDef } from "@mui/x-data-grid";
import { memo, startTransition, useDeferredValue, useEffect, useMemo, useRef, useState, useSyncExternalStore, type DragEvent, type ReactNode } from "react";
import { frameSubscription } from "../shared/frame-batch";
import { browserPreloadScheduler } from "../shared/on-demand";
import { usePaneVisibility, useShownSubscription } from "../shared/pane-shown";
import { useStableHandlers } from "../shared/use-stable-handlers";
import { decodeNodeDrag, nodeDragType } from "../address-space";
import type { BridgeClient } from "../bridge/client";
import { operationErrorMessage } from "../shared/operation-feedback";
import {
  CheckOption,
  DataTable,
  IconAction,
  NumberField,
  Splitter,
  StandardDialog,
  gridDensity,
  gridDensityFactors,
  gridHeaderHeight,
  gridRowHeight,
} from "../shared/components";
import { EventHistoryPane } from "./EventHistoryPane";
import { misfittingFields } from "./event-field-browser";
import { FieldDialog, fieldBrowserFor } from "./FieldDialog";
import { WhereEditor } from "./WhereEditor";
import {
  applyFieldSelection,
  buildEventItemRequest,
  checkElementLimit,
  commonFieldPaths,
  defaultEventItemSettings,
  EventFilterBlockError,
  normalizeEventCondition,
  normalizeWhere,
  selectedFieldTexts,
  toggleCommonField,
  whereModeOf,
  type EventItem,
  type EventItemsController,
  type EventItemSettings,
  type FieldSelection,
  type WhereMode,
} from "./events";


// The subscriptions table's least height: its header and two rows as drawn, and the horizontal
// scrollbar below them.
const subscriptionTableMinimum =
  Math.round((gridHeaderHeight + 2 * gridRowHeight) * gridDensityFactors[gridDensity]) + 16;
const subscriptionsSx = { minWidth: 0, minHeight: 0, overflow: "auto", "& .xq-monitor-table": { minHeight: subscriptionTableMinimum } } as const;

interface SubscriptionEntry {
  resource: number;
  [member: string]: unknown;
}

export interface EventsPaneProps {
  controller?: EventItemsController;
  subscriptionPane?: ReactNode;
  subscriptions?: readonly SubscriptionEntry[];
  defaultSubscription?: number;
  enabled?: boolean;
  ensureSubscription?: (resource?: number) => Promise<SubscriptionEntry>;
  onLiftOutHistory?: () => void;
}

const noSnapshot = { items: [], records: [], busy: false, limit: 1000, dropped: 0 };
const noSubscriptions: readonly SubscriptionEntry[] = [];
const noSubscribe = () => () => {};

function serverSubscriptionId(entry: SubscriptionEntry | undefined): string {
  if (!entry) return "";
  const id = entry.subscriptionId ?? entry.serverSubscriptionId ?? entry.id;
  return typeof id === "number" ? String(id) : "";
}

function subscriptionLabel(entry: SubscriptionEntry): string {
  const id = serverSubscriptionId(entry);
  const name = typeof entry.name === "string" && entry.name !== "" ? entry.name : "Subscription";
  return id ? `${name} (${id})` : `${name} #${entry.resource}`;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// The pane's tables: the subscriptions, the event items, the event history.
const tableCount = 3;

// How many of the pane's tables are drawn. Made ahead while hidden, the pane draws its tables
// one per idle slot once it is laid out, each at its size, so that no idle task carries the
// first render of all three grids (some 40-55 ms each): a click in between is answered at
// once. Shown, or once shown, it draws them all. No other pane is made ahead until the last
// is drawn.
function useTablesDrawn(): number {
  const visibility = usePaneVisibility();
  const [drawn, setDrawn] = useState(() => (visibility.shown ? tableCount : 0));
  const complete = drawn >= tableCount;
  useEffect(() => (complete ? undefined : visibility.drawInSteps()), [complete, visibility]);
  useEffect(() => {
    if (drawn >= tableCount) return;
    let cancel: (() => void) | undefined;
    const follow = () => {
      if (visibility.shown) setDrawn(tableCount);
      else if (visibility.laidOut && !cancel) {
        cancel = browserPreloadScheduler().idle(() => startTransition(() => setDrawn((current) => Math.max(current, drawn + 1))));
      }
    };
    const unwatch = visibility.subscribe(follow);
    follow();
    return () => {
      unwatch();
      cancel?.();
    };
  }, [drawn, visibility]);
  return drawn;
}

// Where a table not drawn yet will be: its cell, empty, at the table's size.
function TablePlace() {
  return <Box aria-busy="true" sx={{ height: "100%", minHeight: 0, minWidth: 0 }} />;
}

const itemColumns: GridColDef<ItemRow>[] = [
  { field: "label", headerName: "Label", width: 140 },
  { field: "subscription", headerName: "Subscription", width: 110 },
  { field: "nodeId", headerName: "EventNotifier", width: 130 },
  { field: "queueSize", headerName: "Queue size", width: 100, type: "number" },
  { field: "fields", headerName: "Selected fields", width: 240 },
];
const itemLocaleText = { noRowsLabel: "No event monitored items" };

const ItemsTable = memo(function ItemsTable({ rows, selected, onSelect, onOpen }: {
  rows: ItemRow[];
  selected: number | undefined;
  onSelect: (resource: number) => void;
  onOpen: (resource: number) => void;
}) {
  const selection = useMemo(() => ({ type: "include" as const, ids: new Set(selected !== undefined ? [selected] : []) }), [selected]);
  return (
    <DataTable<ItemRow>
      aria-label="Event MonitoredItems rows"
      rows={rows}
      columns={itemColumns}
      fillColumn="fields"
      density="compact"
      disableColumnMenu
      hideFooter
      localeText={itemLocaleText}
      rowSelectionModel={selection}
      onRowClick={(params) => onSelect(Number(params.id))}
      onRowDoubleClick={(params) => onOpen(Number(params.id))}
    />
  );
});

const EventHistoryTable = memo(EventHistoryPane);
// The item dialog draws for its own state and props alone: the events that arrive while it is
// open draw the history again, not the fields the user types into.
const ItemDialog = memo(EventItemDialog);

interface DialogState {
  mode: "add" | "modify";
  settings: EventItemSettings;
  item?: EventItem;
  subscription?: number;
}

type ItemRow = { id: number; label: string; subscription: string; nodeId: string; queueSize: number; fields: string };

export function EventsPane({
  controller,
  subscriptionPane,
  subscriptions = noSubscriptions,
  defaultSubscription,
  enabled = false,
  ensureSubscription,
  onLiftOutHistory,
}: EventsPaneProps) {
  // A flood brings event batches faster than frames, and a loaded page runs those waiting for it
  // in one turn: drawn once each, the history's grid and the open item dialog were drawn again
  // per batch while the keys typed into the dialog waited behind them. Drawn once a frame with
  // what the controller holds then, the pane paints the same and the keys come through.
  const followFrames = useMemo(() => frameSubscription(controller?.subscribe ?? noSubscribe), [controller]);
  const snapshot = useSyncExternalStore(useShownSubscription(followFrames), controller?.getSnapshot ?? (() => noSnapshot));
  // The history follows the flood at a lower priority than the keys typed meanwhile, into the
  // item dialog or anywhere else: a key is drawn first, and the history's draw it interrupted
  // starts over with the events come in since. A pause in the typing draws every one of them.
  const history = useDeferredValue(snapshot);
  const [selected, setSelected] = useState<number | undefined>();
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [error, setError] = useState("");
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [width, setWidth] = useState(50);
  const [height, setHeight] = useState(30);
  const container = useRef<HTMLDivElement | null>(null);
  const top = useRef<HTMLDivElement | null>(null);
  const subscriptionsBox = useRef<HTMLDivElement | null>(null);
  const [topMinimum, setTopMinimum] = useState(0);
  const tablesDrawn = useTablesDrawn();
  const hasSubscriptions = subscriptionPane !== undefined && tablesDrawn >= 1;
  // The title's height changes as its buttons wrap onto a line of their own.
  useEffect(() => {
    const title = subscriptionsBox.current?.querySelector(".xq-section-title");
    if (!title || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setTopMinimum(Math.ceil(title.getBoundingClientRect().height) + subscriptionTableMinimum));
    observer.observe(title);
    return () => observer.disconnect();
  }, [hasSubscriptions]);

  const selectedItem = snapshot.items.find((item) => item.resource === selected);
  const actionsEnabled = enabled && !snapshot.busy && controller !== undefined;

  const rows = useMemo<ItemRow[]>(
    () =>
      snapshot.items.map((item) => ({
        id: item.resource,
        label: item.settings.label,
        subscription: serverSubscriptionId(subscriptions.find((entry) => entry.resource === item.subscription)) || String(item.subscription),
        nodeId: item.settings.nodeId,
        queueSize: item.settings.queueSize,
        fields: selectedFieldTexts(item.settings).join(", "),
      })),
    [snapshot.items, subscriptions],
  );

  const openAdd = (settings: Partial<EventItemSettings> = {}) => {
    setError("");
    setDialog({ mode: "add", settings: { ...defaultEventItemSettings(), ...settings }, subscription: defaultSubscription });
  };
  const openModify = (item: EventItem | undefined) => {
    if (!item) return;
    setError("");
    setDialog({ mode: "modify", settings: { ...item.settings }, item, subscription: item.subscription });
  };
  const remove = (item: EventItem | undefined) => {
    if (!item || !controller) return;
    setError("");
    controller.remove(item).catch((failure: unknown) => setError(operationErrorMessage(failure)));
  };
  // One identity each for the pane's life: a table is drawn again for its own data only, so the
  // table drawn in a later step, or a new selection, leaves the others as they are.
  const handlers = useStableHandlers({
    openItem: (resource: number) => {
      if (actionsEnabled) openModify(snapshot.items.find((item) => item.resource === resource));
    },
    setLimit: (limit: number) => controller?.setLimit(limit),
    clear: () => controller?.clear(),
    liftOutHistory: () => onLiftOutHistory?.(),
    saveItem: async (settings: EventItemSettings, subscription: number | undefined) => {
      if (!dialog || !controller) return;
      const chosen = ensureSubscription ? await ensureSubscription(subscription) : subscriptions.find((entry) => entry.resource === subscription);
      if (!chosen) throw new Error("The selected subscription is no longer available");
      const saved = await controller.save(settings, chosen.resource, dialog.item?.resource);
      if (saved) setSelected(saved.resource);
      setDialog(null);
    },
    closeDialog: () => setDialog(null),
  });

  const onDrop = (event: DragEvent) => {
    const text = event.dataTransfer.getData(nodeDragType);
    const node = text ? decodeNodeDrag(text) : undefined;
    if (!node || !actionsEnabled) return;
    event.preventDefault();
    openAdd({ nodeId: node.nodeId, label: node.displayName || node.browseName });
  };

  const measure = (axis: "width" | "height") => {
    const box = container.current?.getBoundingClientRect();
    return (axis === "width" ? box?.width : box?.height) || 1;
  };
  const drawnTopShare = () => ((top.current?.getBoundingClientRect().height ?? 0) / measure("height")) * 100;

  return (
    <Box
      ref={container}
      component="section"
      aria-label="Events"
      // The sections above the history are never lower than the subscriptions' title and two
      // rows of their table: at a small window the history's share alone would leave them one
      // row, half under its scrollbar.
      sx={{ display: "grid", gridTemplateRows: `minmax(${topMinimum}px, ${height}fr) 8px minmax(0, ${100 - height}fr)`, gridTemplateColumns: "minmax(0, 1fr)", minHeight: 0, minWidth: 0, height: "100%", overflow: "clip" }}
    >
      <Box ref={top} sx={{ display: "grid", gridTemplateColumns: `minmax(0, ${width}fr) 8px minmax(0, ${100 - width}fr)`, minHeight: 0, minWidth: 0 }}>
        <Box ref={subscriptionsBox} sx={subscriptionsSx}>
          {tablesDrawn >= 1 ? subscriptionPane : <TablePlace />}
        </Box>
        <Splitter
          orientation="vertical"
          label="Resize Event MonitoredItems"
          valueNow={Math.round(width)}
          valueMin={20}
          valueMax={70}
          onMove={(delta) => setWidth((current) => clamp(current + (delta / measure("width")) * 100, 20, 70))}
          onReset={() => setWidth(50)}
        />
        <Box
          component="section"
          aria-label="Event MonitoredItems"
          onDragOver={(event) => {
            if (event.dataTransfer.types.includes(nodeDragType)) event.preventDefault();
          }}
          onDrop={onDrop}
          sx={{ display: "grid", gridTemplateRows: "auto auto minmax(0, 1fr)", minWidth: 0, minHeight: 0 }}
        >
          {/* Titled as the Subscriptions beside it are, so that both titles and both tables line up. */}
          <Box className="xq-section-title">
            <Typography variant="subtitle2" component="h3" sx={{ mr: "auto" }}>
              Event MonitoredItems
            </Typography>
            <Box component="span" className="xq-section-title-actions">
              <Button size="small" variant="outlined" disabled={!actionsEnabled} onClick={() => openAdd()}>
                Add event monitored item
              </Button>
              <IconAction
                label="Modify event monitored item"
                icon={<EditOutlinedIcon fontSize="small" />}
                disabled={!actionsEnabled || !selectedItem}
                onClick={() => openModify(selectedItem)}
              />
              <IconAction
                label="Remove event monitored item"
                icon={<DeleteOutlineIcon fontSize="small" />}
                disabled={!actionsEnabled || !selectedItem}
                onClick={() => remove(selectedItem)}
              />
            </Box>
          </Box>
          {error ? (
            <Alert severity="error" onClose={() => setError("")} sx={{ whiteSpace: "pre-wrap", mb: 1 }}>
              {error}
            </Alert>
          ) : (
            <span />
          )}
          <Box sx={{ minHeight: 0, minWidth: 0 }} onContextMenu={(event) => {
            event.preventDefault();
            if (selectedItem) setMenu({ x: event.clientX, y: event.clientY });
          }}>
            {tablesDrawn >= 2 ? (
              <ItemsTable rows={rows} selected={selected} onSelect={setSelected} onOpen={handlers.openItem} />
            ) : (
              <TablePlace />
            )}
          </Box>
        </Box>
      </Box>
      <Splitter
        orientation="horizontal"
        label="Resize Event History"
        valueNow={Math.round(height)}
        valueMin={20}
        valueMax={65}
        // A drag starts from where the splitter is drawn, which the sections' minimum may hold
        // below the share.
        onMove={(delta) => setHeight((current) => clamp(Math.max(current, drawnTopShare()) + (delta / measure("height")) * 100, 20, 65))}
        onReset={() => setHeight(30)}
      />
      <Box sx={{ minHeight: 0, minWidth: 0, pt: 1 }}>
        {tablesDrawn >= 3 ? (
          <EventHistoryTable
            records={history.records}
            limit={snapshot.limit}
            dropped={history.dropped}
            onLimit={handlers.setLimit}
            onClear={handlers.clear}
            onLiftOut={onLiftOutHistory ? handlers.liftOutHistory : undefined}
          />
        ) : (
          <TablePlace />
        )}
      </Box>
      <Menu open={menu !== null} onClose={() => setMenu(null)} anchorReference="anchorPosition" anchorPosition={menu ? { top: menu.y, left: menu.x } : undefined}>
        <MenuItem
          disabled={!actionsEnabled}
          onClick={() => {
            setMenu(null);
            openModify(selectedItem);
          }}
        >
          Modify MonitoredItem…
        </MenuItem>
        <MenuItem
          disabled={!actionsEnabled}
          onClick={() => {
            setMenu(null);
            remove(selectedItem);
          }}
        >
          Remove MonitoredItem
        </MenuItem>
      </Menu>
      {dialog && controller && (
        <ItemDialog
          state={dialog}
          bridge={controller.bridge as BridgeClient}
          subscriptions={subscriptions}
          busy={snapshot.busy}
          onSave={handlers.saveItem}
          onClose={handlers.closeDialog}
        />
      )}
    </Box>
  );
}

// ---- The item dialog ------------------------------------------------------------------------

interface WhereStatus {
  tone: "info" | "error";
  text: string;
  blockId?: string;
}

function errorStatus(error: unknown): WhereStatus {
  return { tone: "error", text: operationErrorMessage(error), blockId: error instanceof EventFilterBlockError ? error.blockId : undefined };
}

export function EventItemDialog({
  state,
  bridge,
  subscriptions,
  busy,
  onSave,
  onClose,
}: {
  state: DialogState;
  bridge: Pick<BridgeClient, "sendOperations"> | null;
  subscriptions: readonly SubscriptionEntry[];
  busy: boolean;
  onSave(settings: EventItemSettings, subscription: number | undefined): Promise<void>;
  onClose(): void;
}) {
  const [settings, setSettings] = useState<EventItemSettings>(() => ({ ...state.settings, whereMode: whereModeOf(state.settings) }));
  const [subscription, setSubscription] = useState<number | undefined>(state.subscription ?? subscriptions[0]?.resource);
  const [error, setError] = useState<WhereStatus | null>(null);
  const [where, setWhere] = useState<WhereStatus | undefined>();
  const [saving, setSaving] = useState(false);
  const [fieldDialog, setFieldDialog] = useState<{ editing?: FieldSelection } | null>(null);
  const modify = state.mode === "modify";
  const update = (change: Partial<EventItemSettings>) => setSettings((current) => ({ ...current, ...change }));
  const mode = whereModeOf(settings);
  const selectedFields = settings.selectedFields ?? [];

  // 200 ms after a change the condition is normalised and held against the element limit. A
  // switch between Visual and Query answers for the condition as it stands: a check of the
  // edit before it, still waiting or on its way, must not replace the switch's refusal.
  const modeSwitches = useRef(0);
  useEffect(() => {
    let live = true;
    const switches = modeSwitches.current;
    const current = () => live && switches === modeSwitches.current;
    const timer = window.setTimeout(() => {
      if (!current()) return;
      setWhere({ tone: "info", text: "Validating Where-Clause…" });
      normalizeEventCondition(bridge, settings)
        .then((condition) => {
          checkElementLimit(condition, settings.minimumSeverity);
          if (current()) setWhere(undefined);
        })
        .catch((failure: unknown) => current() && setWhere(errorStatus(failure)));
    }, 200);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [bridge, settings.whereMode, settings.whereClause, settings.whereModel, settings.minimumSeverity]);

  // The additional fields are checked against the event type again whenever either changes, so
  // a field the type no longer declares is shown here rather than refused by the server.
  const [fieldCheck, setFieldCheck] = useState<{ checking: boolean; problems: { text: string; message: string }[]; offline?: boolean }>({
    checking: false,
    problems: [],
  });
  useEffect(() => {
    const selectedFields = settings.selectedFields ?? [];
    if (selectedFields.length === 0) {
      setFieldCheck({ checking: false, problems: [] });
      return;
    }
    if (!bridge) {
      setFieldCheck({ checking: false, problems: [], offline: true });
      return;
    }
    let live = true;
    setFieldCheck({ checking: true, problems: [] });
    const timer = window.setTimeout(() => {
      misfittingFields(fieldBrowserFor(bridge, settings.eventType), selectedFields).then(
        (problems) => live && setFieldCheck({ checking: false, problems }),
        (failure: unknown) => live && setFieldCheck({ checking: false, problems: [{ text: "", message: operationErrorMessage(failure) }] }),
      );
    }, 200);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [bridge, settings.eventType, settings.selectedFields]);
  const problemOf = (field: FieldSelection) => fieldCheck.problems.find((problem) => problem.text === field.text)?.message;

  // A literal compared with an event field takes the field's type as the server declares it.
  const readFieldType = useMemo(
    () =>
      bridge
        ? (operandJson: string) => fieldBrowserFor(bridge, settings.eventType).fieldBuiltInType(JSON.parse(operandJson) as FieldSelection["operand"])
        : undefined,
    [bridge, settings.eventType],
  );

  const switchMode = async (next: WhereMode) => {
    modeSwitches.current += 1;
    if (!bridge) {
      setWhere({ tone: "error", text: "Native filter conversion is unavailable" });
      return;
    }
    try {
      if (next === "visual") {
        const query = settings.whereClause.trim();
        if (query === "") {
          update({ whereMode: "visual", whereModel: null, whereClause: "" });
          return;
        }
        const condition = await normalizeWhere(bridge, { query });
        if (condition.visualError) throw new Error(condition.visualError);
        update({ whereMode: "visual", whereModel: condition.model, whereClause: "" });
      } else {
        if (!settings.whereModel) {
          update({ whereMode: "query", whereClause: "" });
          return;
        }
        const condition = await normalizeWhere(bridge, { model: settings.whereModel });
        if (condition.queryError) throw new Error(condition.queryError);
        update({ whereMode: "query", whereClause: condition.query, whereModel: null });
      }
    } catch (failure) {
      setWhere(errorStatus(failure));
    }
  };

  const apply = async () => {
    setError(null);
    try {
      buildEventItemRequest(settings);
      setSaving(true);
      await onSave(settings, subscription);
    } catch (failure) {
      setError(errorStatus(failure));
    } finally {
      setSaving(false);
    }
  };

  const marked = error?.blockId ?? where?.blockId;
  // A key typed into the Where-Clause draws the editor alone: the fields above it, drawn again
  // for every key, cost as much as the key's own drawing on a busy page.
  const itemFields = useMemo(
    () => (
      <>
        <TextField size="small" label="Label" value={settings.label} slotProps={{ htmlInput: { "aria-label": "Label" } }} onChange={(event) => update({ label: event.target.value })} />
        <TextField
          select
          size="small"
          label="Subscription"
          disabled={modify}
          value={subscription ?? ""}
          slotProps={{ select: { inputProps: { "aria-label": "Subscription" } } }}
          onChange={(event) => setSubscription(event.target.value === "" ? undefined : Number(event.target.value))}
        >
          {subscriptions.length === 0 && <MenuItem value="">A default subscription is created</MenuItem>}
          {subscriptions.map((entry) => (
            <MenuItem key={entry.resource} value={entry.resource}>
              {subscriptionLabel(entry)}
            </MenuItem>
          ))}
        </TextField>
        <TextField
          size="small"
          label="Monitored Object"
          disabled={modify}
          value={settings.nodeId}
          slotProps={{ htmlInput: { "aria-label": "Monitored Object", spellCheck: false } }}
          onChange={(event) => update({ nodeId: event.target.value })}
        />
        <TextField
          size="small"
          label="EventType"
          value={settings.eventType}
          slotProps={{ htmlInput: { "aria-label": "EventType", spellCheck: false } }}
          onChange={(event) => update({ eventType: event.target.value })}
        />
        <NumberField label="Minimum severity" aria-label="Minimum severity" integer min={0} max={1000} value={settings.minimumSeverity} onChange={(value) => update({ minimumSeverity: value })} />
        <RawNumberField label="Queue size" value={settings.queueSize} onChange={(value) => update({ queueSize: value })} />
        <CheckOption
          label="Discard oldest"
          control={<Checkbox size="small" checked={settings.discardOldest} onChange={(event) => update({ discardOldest: event.target.checked })} />}
        />
        <Box component="section" aria-label="Select-Clause" sx={{ display: "grid", gap: 1, gridColumn: "1 / -1" }}>
          <Typography variant="subtitle2" component="h3">
            Select-Clause
          </Typography>
          <Box role="group" aria-label="Common event fields" sx={{ display: "flex", flexWrap: "wrap", gap: 0.5 }}>
            {commonFieldPaths.map((path) => (
              <ToggleButton
                key={path}
                size="small"
                value={path}
                selected={settings.fields.includes(path)}
                color="primary"
                sx={{ textTransform: "none", py: 0.25 }}
                onChange={() => update(toggleCommonField(settings.fields, selectedFields, path))}
              >
                {path}
              </ToggleButton>
            ))}
          </Box>
          <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
            <Typography variant="body2" sx={{ mr: "auto", fontWeight: 600 }}>
              Additional event fields
            </Typography>
            <Button size="small" variant="outlined" onClick={() => setFieldDialog({})}>
              Add Fields
            </Button>
          </Box>
          <Box component="ul" role="list" aria-label="Additional event fields" sx={{ m: 0, p: 0, listStyle: "none", display: "grid", gap: 0.5 }}>
            {selectedFields.length === 0 ? (
              <Typography component="li" variant="body2" color="text.secondary">
                No additional fields
              </Typography>
            ) : (
              selectedFields.map((field) => (
                <Box component="li" key={field.text} sx={{ display: "flex", alignItems: "center", gap: 1 }} aria-invalid={problemOf(field) ? true : undefined}>
                  <Typography variant="body2" className="xq-mono" color={problemOf(field) ? "error" : undefined} sx={{ mr: "auto", overflowWrap: "anywhere" }}>
                    {field.text}
                  </Typography>
                  <Typography variant="caption" color="text.secondary">
                    {field.typeName}
                  </Typography>
                  <IconButton size="small" aria-label={`Edit ${field.text}`} onClick={() => setFieldDialog({ editing: field })}>
                    <EditOutlinedIcon fontSize="small" />
                  </IconButton>
                  <IconButton
                    size="small"
                    aria-label={`Remove ${field.text}`}
                    onClick={() => update({ selectedFields: selectedFields.filter((entry) => entry !== field) })}
                  >
                    <DeleteOutlineIcon fontSize="small" />
                  </IconButton>
                </Box>
              ))
            )}
          </Box>
          {fieldCheck.checking ? (
            <Typography variant="caption" color="text.secondary" role="status">
              Checking event fields…
            </Typography>
          ) : fieldCheck.offline ? (
            <Typography variant="caption" color="text.secondary" role="status">
              Connect to validate event fields
            </Typography>
          ) : null}
          {fieldCheck.problems.map((problem) => (
            <Alert key={problem.text} severity="error" sx={{ py: 0 }}>
              {problem.text ? `${problem.text}: ${problem.message}` : problem.message}
            </Alert>
          ))}
        </Box>
      </>
    ),
    // `update` and the setters only set state; the rest is what the fields show.
    [settings.label, settings.nodeId, settings.eventType, settings.minimumSeverity, settings.queueSize, settings.discardOldest,
      settings.fields, settings.selectedFields, subscription, subscriptions, modify, fieldCheck],
  );
  return (
    <StandardDialog
      open
      title={(modify ? "Modify" : "Add") + " Event MonitoredItem"}
      applyLabel={modify ? "Modify" : "Add"}
      applyDisabled={fieldCheck.problems.length > 0}
      busy={saving || busy}
      onApply={() => void apply()}
      onClose={onClose}
      maxWidth="md"
      fullWidth
      titleStatus={error ? { tone: "error", text: error.text } : undefined}
    >
      {itemFields}
      <Box sx={{ gridColumn: "1 / -1" }}>
        <WhereEditor
          mode={mode}
          query={settings.whereClause}
          model={settings.whereModel ?? null}
          fields={selectedFields}
          markedBlock={marked}
          status={where}
          readFieldType={readFieldType}
          onMode={(next) => void switchMode(next)}
          onQuery={(query) => update({ whereClause: query })}
          onModel={(model) => update({ whereModel: model })}
        />
      </Box>
      {fieldDialog && (
        <FieldDialog
          bridge={bridge}
          eventType={settings.eventType}
          editing={fieldDialog.editing}
          onApply={(picked) => {
            update(applyFieldSelection(settings.fields, selectedFields, picked, fieldDialog.editing));
            setFieldDialog(null);
          }}
          onClose={() => setFieldDialog(null)}
        />
      )}
    </StandardDialog>
  );
}

// The queue size is checked by the request builder, so an out-of-range number must reach it
// (and its sentence) instead of being held back by the field.
function RawNumberField({ label, value, onChange }: { label: string; value: number; onChange(value: number): void }) {
  const [draft, setDraft] = useState(String(value));
  return (
    <TextField
      size="small"
      type="number"
      label={label}
      value={draft}
      slotProps={{ htmlInput: { "aria-label": label } }}
      onChange={(event) => {
        setDraft(event.target.value);
        const number = event.target.value.trim() === "" ? Number.NaN : Number(event.target.value);
        onChange(number);
      }}
    />
  );
}
