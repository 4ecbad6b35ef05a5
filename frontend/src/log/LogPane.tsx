// The log: a table of its own (LogTable) with level and category filters, a multi-row selection,
// copy and CSV export. The detached log window shows the application log with it; other panes
// pass their own history, columns and texts.
import Alert from "@mui/material/Alert";
import Badge from "@mui/material/Badge";
import Box from "@mui/material/Box";
import Button, { type ButtonProps } from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Popover from "@mui/material/Popover";
import Select from "@mui/material/Select";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import { alpha, type Theme } from "@mui/material/styles";
import DeleteSweepOutlinedIcon from "@mui/icons-material/DeleteSweepOutlined";
import FileDownloadOutlinedIcon from "@mui/icons-material/FileDownloadOutlined";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import TuneIcon from "@mui/icons-material/Tune";
import {
  useCallback,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type SyntheticEvent,
} from "react";
import { NumberField, Tooltip } from "../shared/components";
import { useStableHandlers } from "../shared/use-stable-handlers";
import type { LogEntry, LogHistory } from "./log-history";
import { requestLogCsvExport } from "./log-export";
import {
  capitalised,
  categoryList,
  categorySummary,
  defaultMinimumLevel,
  emptyLogSelection,
  extendToNeighbour,
  filterLogEntries,
  filtersDifferFromDefaults,
  fillColumnMinimumWidth,
  hiddenAfterSelection,
  isCompactWidth,
  leastContentWidth,
  keepSameEntries,
  knownLogCategories,
  levelChoiceLabel,
  logLevels,
  minimumContentWidth,
  pruneSelection,
  selectAllRows,
  selectForContextMenu,
  selectRow,
  type LogSelection,
} from "./log-filters";
import { formatLogRows } from "./log-text";
import { LogTable, type LogColumn } from "./LogTable";
import { useElementWidth } from "../shared/use-element-width";
import { useSettledNumber } from "../shared/use-settled-number";

export { csvField, delimitedRows, formatLogRows } from "./log-text";
export { requestLogCsvExport } from "./log-export";
export type { LogColumn } from "./LogTable";

export const copyFailureMessage = "Could not copy the selected log rows to the clipboard.";

export interface LogPaneProps<R extends LogEntry = LogEntry> {
  history: Omit<LogHistory, "logs"> & { logs: readonly R[] };
  label?: string;
  gridLabel?: string;
  noRowsLabel?: string;
  columns?: readonly LogColumn<R>[];
  fillColumn?: string;
  knownCategories?: readonly string[];
  formatRows?: (rows: readonly R[], delimiter: string) => string;
  onOpenWindow?: () => void;
}

export const defaultLogColumns: readonly LogColumn<LogEntry>[] = [
  { field: "timestamp", headerName: "Log Timestamp", width: 130 },
  { field: "level", headerName: "Level", width: 70, valueFormatter: (value: string) => capitalised(String(value ?? "")) },
  // Room for the longest category name, SecureChannel, whole in the log's font (114 px with the
  // cell's padding), with a little to spare for another font.
  { field: "category", headerName: "Category", width: 120 },
  { field: "message", headerName: "Message", flex: 1, minWidth: 400 },
];

// The table's note for an empty log when the caller names none.
const noRowsLabelDefault = "No rows";

const controlButtonSx = (theme: Theme) => ({
  minWidth: 0,
  width: 28,
  height: 26,
  p: 0,
  color: "text.primary",
  borderColor: alpha(theme.palette.mode === "dark" ? theme.palette.common.white : theme.palette.common.black, 0.23),
  "&:hover": { borderColor: "text.primary" },
});

function ControlButton({ tooltip, ...props }: ButtonProps & { tooltip: string }) {
  return (
    <Tooltip title={tooltip}>
      <span>
        <Button variant="outlined" {...props} sx={controlButtonSx} />
      </span>
    </Tooltip>
  );
}

const toggleKey = (event: { ctrlKey: boolean; metaKey: boolean }) =>
  window.xqPlatform === "macos" ? event.metaKey : event.ctrlKey;

export function LogPane<R extends LogEntry = LogEntry>({
  history,
  label = "Application log",
  gridLabel = "Log History",
  noRowsLabel,
  columns = defaultLogColumns as readonly LogColumn<R>[],
  fillColumn = "message",
  knownCategories = knownLogCategories,
  formatRows = formatLogRows,
  onOpenWindow,
}: LogPaneProps<R>) {
  const [section, setSection] = useState<HTMLElement | null>(null);
  const [minimumLevel, setMinimumLevel] = useState<string>(defaultMinimumLevel);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  const [selection, setSelection] = useState<LogSelection>(emptyLogSelection);
  const [userWidths, setUserWidths] = useState<Record<string, number>>({});
  const width = useElementWidth(section);
  const compact = isCompactWidth(width, minimumContentWidth(columns, fillColumn, false, userWidths));
  // Narrower than even the compact columns: the table scrolls sideways, and its controls leave
  // the fill column's header for a bar of their own that stays in view.
  const narrow = width > 0 && width < leastContentWidth(columns, fillColumn, true, userWidths);
  const [settingsAnchor, setSettingsAnchor] = useState<HTMLElement | null>(null);
  const [menuPosition, setMenuPosition] = useState<{ top: number; left: number } | null>(null);
  const [error, setError] = useState("");
  const maximumRows = useSettledNumber(history.maximumRows, (rows) => history.updateMaximumRows(rows));

  // Row ids live with the entry objects, so filtering and trimming never renumber a row.
  const ids = useRef({ map: new WeakMap<object, number>(), next: 0 });
  const rowId = useCallback((entry: R): number => {
    let id = ids.current.map.get(entry);
    if (id === undefined) {
      id = ids.current.next++;
      ids.current.map.set(entry, id);
    }
    return id;
  }, []);

  const lastShown = useRef<R[] | undefined>(undefined);
  const shown = useMemo(
    () => (lastShown.current = keepSameEntries(lastShown.current, filterLogEntries(history.logs, minimumLevel, hidden))),
    [history.logs, minimumLevel, hidden],
  );
  const categories = useMemo(() => categoryList(history.logs, knownCategories), [history.logs, knownCategories]);
  const shownIds = useMemo(() => shown.map(rowId), [shown, rowId]);

  const pruned = pruneSelection(selection, shownIds);
  if (pruned !== selection) setSelection(pruned);
  const selectedRows = () => shown.filter((_entry, index) => pruned.selected.has(shownIds[index]));

  const copy = async () => {
    setError("");
    setMenuPosition(null);
    try {
      await navigator.clipboard.writeText(formatRows(selectedRows(), "\t"));
    } catch {
      setError(copyFailureMessage);
    }
  };

  const exportCsv = () => {
    setError("");
    const rows = pruned.selected.size > 0 ? selectedRows() : shown;
    try {
      requestLogCsvExport(formatRows(rows, ","));
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    }
  };

  const levelSelector = (
    <Select
      size="small"
      value={minimumLevel}
      onChange={(event) => setMinimumLevel(event.target.value)}
      inputProps={{ "aria-label": "Minimum log level" }}
      SelectDisplayProps={{ "aria-label": "Minimum log level" } as object}
      // Narrower padding than the field default, so the longest choices ("Warning+", "Debug+")
      // fit the narrow selector whole.
      sx={{ width: 96, height: 26, "& .MuiSelect-select": { paddingLeft: "8px", paddingRight: "22px !important" } }}
    >
      {logLevels.map((level) => (
        <MenuItem key={level} value={level}>
          {levelChoiceLabel(level)}
        </MenuItem>
      ))}
    </Select>
  );

  const categorySelector = (
    <Select<string[]>
      size="small"
      multiple
      displayEmpty
      value={categories.filter((category) => !hidden.has(category))}
      onChange={(event) => setHidden(hiddenAfterSelection(categories, event.target.value))}
      renderValue={() => categorySummary(categories, hidden)}
      inputProps={{ "aria-label": "Log categories" }}
      SelectDisplayProps={{ "aria-label": "Log categories" } as object}
      sx={{ width: 144, height: 26 }}
    >
      {categories.map((category) => (
        <MenuItem key={category} value={category}>
          <Checkbox size="small" checked={!hidden.has(category)} />
          <ListItemText primary={category} />
        </MenuItem>
      ))}
    </Select>
  );

  const stop = (event: SyntheticEvent) => event.stopPropagation();
  // New rows re-render the pane; the header controls only change with what they show, and
  // their buttons reach the current rows through the ref.
  const latest = useRef({ exportCsv, clear: history.clear });
  latest.current = { exportCsv, clear: history.clear };
  const categoriesKey = categories.join("\n");
  const anySelected = pruned.selected.size > 0;
  const noneShown = shown.length === 0;
  const controls: ReactNode = useMemo(() => (
    <Stack
      direction="row"
      spacing={1}
      role="group"
      aria-label="Log controls"
      className="xq-log-controls-header"
      onClick={stop}
      onKeyDown={stop}
      onMouseDown={stop}
      sx={{ ml: "auto", alignItems: "center" }}
    >
      {!compact && levelSelector}
      {!compact && categorySelector}
      <ControlButton
        tooltip="Log settings and filters"
        aria-label="Log settings"
        onClick={(event) => setSettingsAnchor(event.currentTarget)}
      >
        <Badge variant="dot" color="primary" invisible={!(compact && filtersDifferFromDefaults(minimumLevel, hidden))}>
          <TuneIcon fontSize="small" />
        </Badge>
      </ControlButton>
      <ControlButton
        tooltip={anySelected ? "Export selected log rows as CSV" : "Export all filtered log rows as CSV"}
        aria-label="Export CSV"
        disabled={noneShown}
        onClick={() => latest.current.exportCsv()}
      >
        <FileDownloadOutlinedIcon fontSize="small" />
      </ControlButton>
      <ControlButton tooltip="Clear log" aria-label="Clear" onClick={() => latest.current.clear()}>
        <DeleteSweepOutlinedIcon fontSize="small" />
      </ControlButton>
      {onOpenWindow && (
        <Tooltip title="Open Log Window">
          <Button variant="outlined" aria-label="Open Log Window" onClick={onOpenWindow} sx={(theme) => ({ ...controlButtonSx(theme), width: 30 })}>
            <OpenInNewIcon fontSize="small" />
          </Button>
        </Tooltip>
      )}
    </Stack>
    // The selectors close over the filters and the category list, which the keys stand for.
  ), [compact, minimumLevel, hidden, categoriesKey, anySelected, noneShown, onOpenWindow]);

  const closeSettings = () => {
    maximumRows.settle();
    setSettingsAnchor(null);
  };

  const onCellClick = (id: number, event: MouseEvent) => {
    setSelection(selectRow(pruned, shownIds, id, { shift: event.shiftKey, toggle: toggleKey(event) }));
  };

  // The selection's keys; the table moves the focus for the others.
  const onCellKeyDown = (id: number, event: KeyboardEvent): boolean | number => {
    const toggle = toggleKey(event);
    if (event.key === " ") {
      setSelection(selectRow(pruned, shownIds, id, { shift: event.shiftKey, toggle }));
      return true;
    }
    if (toggle && event.key.toLowerCase() === "a") {
      setSelection(selectAllRows(shownIds, id));
      return true;
    }
    if (toggle && event.key.toLowerCase() === "c") {
      if (pruned.selected.size > 0) void copy();
      return true;
    }
    if (event.shiftKey && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
      const next = extendToNeighbour(pruned, shownIds, id, event.key === "ArrowUp" ? -1 : 1, toggle);
      if (!next) return true;
      setSelection(next.selection);
      return next.focusId;
    }
    return false;
  };

  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    const row = (event.target as Element).closest?.("[data-id]");
    if (!row || !section?.querySelector(".xq-log-grid")?.contains(row)) return;
    const id = Number(row.getAttribute("data-id"));
    setSelection(selectForContextMenu(pruned, id));
    setMenuPosition({ top: event.clientY, left: event.clientX });
  };

  const onColumnWidthChange = (field: string, width: number) => {
    if (field === fillColumn) return;
    setUserWidths((widths) => ({ ...widths, [field]: width }));
  };

  // Rows the filters hide change the history but not the table: the table is drawn again only
  // when what it shows changes, and its handlers, of one identity, reach the current selection.
  const stableHandlers = useStableHandlers({ onCellClick, onCellKeyDown, onColumnWidthChange });

  const rowClassName = useCallback((row: R) => `xq-log-${row.level}`, []);
  // An empty log keeps to its view, however wide its columns: it has nothing to scroll sideways
  // to, and headers cut at its edge say no more than a scrollbar under its empty note would.
  const contentWidth = noneShown ? 0 : leastContentWidth(columns, fillColumn, compact, userWidths);

  const selected = pruned.selected;
  const headerControls = narrow ? null : controls;
  const table = useMemo(
    () => (
      <Box className="xq-table-grid" sx={{ minWidth: contentWidth, minHeight: 0 }}>
        <LogTable<R>
          label={gridLabel}
          rows={shown}
          ids={shownIds}
          columns={columns}
          fillColumn={fillColumn}
          fillMinimumWidth={fillColumnMinimumWidth(compact)}
          userWidths={userWidths}
          selected={selected}
          noRowsLabel={noRowsLabel ?? noRowsLabelDefault}
          rowClassName={rowClassName}
          headerControls={headerControls}
          onColumnWidthChange={stableHandlers.onColumnWidthChange}
          onCellClick={stableHandlers.onCellClick}
          onCellKeyDown={stableHandlers.onCellKeyDown}
        />
      </Box>
    ),
    [contentWidth, headerControls, selected, gridLabel, shown, shownIds, columns, fillColumn, compact, userWidths, noRowsLabel, rowClassName, stableHandlers],
  );

  return (
    <Box
      component="section"
      ref={setSection}
      className="xq-log-window"
      aria-label={label}
      data-xq-workbench=""
      onContextMenu={onContextMenu}
      sx={{
        minWidth: 0,
        overflowY: "hidden",
        gridTemplateRows: [narrow ? "auto" : "", "minmax(0, 1fr)", error ? "auto" : ""].join(" ").trim(),
      }}
    >
      {narrow && (
        <Box className="xq-log-controls-bar" sx={{ position: "sticky", left: 0, width, display: "flex", boxSizing: "border-box", px: 0.5, py: 0.25 }}>
          {controls}
        </Box>
      )}
      {table}
      {error && (
        <Alert severity="error" onClose={() => setError("")}>
          {error}
        </Alert>
      )}
      <Menu
        open={menuPosition !== null}
        onClose={() => setMenuPosition(null)}
        anchorReference="anchorPosition"
        anchorPosition={menuPosition ?? undefined}
      >
        <MenuItem disabled={pruned.selected.size === 0} onClick={() => void copy()}>
          Copy
        </MenuItem>
      </Menu>
      <Popover
        open={settingsAnchor !== null}
        anchorEl={settingsAnchor}
        onClose={closeSettings}
        anchorOrigin={{ vertical: "bottom", horizontal: "right" }}
        transformOrigin={{ vertical: "top", horizontal: "right" }}
        slotProps={{ paper: { role: "dialog", "aria-label": "Log settings" } }}
      >
        <Stack
          spacing={2}
          sx={{ p: 2 }}
          {...maximumRows.settleOn}
        >
          <Typography variant="subtitle2">Log settings</Typography>
          <NumberField
            label="History buffer"
            aria-label="History Buffer"
            helperText="Maximum retained log rows"
            min={100}
            max={100000}
            value={history.maximumRows}
            onChange={maximumRows.change}
          />
          {compact && levelSelector}
          {compact && categorySelector}
          <Button onClick={closeSettings}>Close</Button>
        </Stack>
      </Popover>
    </Box>
  );
}
