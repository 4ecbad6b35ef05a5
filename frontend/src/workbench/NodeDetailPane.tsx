// The Explore pane: the selected node's attributes in collapsible groups beside its references,
// and the node shortcuts panel below. Reading and writing are the selection loader's; this
// component only lays out what the workbench state holds.
import Typography from "@mui/material/Typography";
import type { GridColDef, GridSortModel } from "@mui/x-data-grid";
import { memo, startTransition, Suspense, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject, type CSSProperties, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import type { TreeNode } from "../address-space/address-space-tree";
import { attributesForNodeClass } from "../address-space/node-attributes";
import { attributeRows, nodeDataType, valueStatusRows, type TypedAttributeState } from "../address-space/node-details";
import type { BridgeClient } from "../bridge/client";
import type { OperationResult } from "../bridge/messages";
import { isPreviewResult, typedValueDocument as typedValueDocumentOf, type TypedValueDocument } from "../values/model";
import { ConnectionArea } from "../shared/components/ConnectionArea";
import { Menu, MenuItem } from "../shared/components/deferred-kit";
import { DataTable } from "../shared/components/DataTable";
import { CollapsibleFrame } from "../shared/components/frame";
import { Splitter } from "../shared/components/Splitter";
import { nextFrame } from "../shared/frame-batch";
import { stripNamespaceZero } from "../shared/opcua-text";
import {
  type AttributeDefinition,
  attributeGroups,
  noAdditionalAttributes,
  referenceColumns,
  type TableLayout,
} from "./node-detail-model";
import { attributeDefinitions, type AttributeText } from "./node-services";
import type { TypedAttributeEntry } from "../attributes";
import { copyAttributeJson, type CopyFormat } from "./attribute-copy";
import { AttributeDialog, MethodPanel } from "./feature-panes";
import { editorEntry } from "./selection-loader";
import { orderUsesNames, referenceOrder, referenceRow, type ReferenceEntry, type ReferenceRow } from "./reference-rows";

export type { ReferenceEntry } from "./reference-rows";

export interface NodeDetailPaneProps {
  node: TreeNode;
  shortcuts: ReactNode;
  editable: boolean;
  attributes: readonly AttributeText[];
  attributesLoading: boolean;
  attributesError?: string;
  references: readonly ReferenceEntry[];
  referenceTypeNames: Readonly<Record<string, string>>;
  referencesLoading: boolean;
  referencesError?: string;
  layout: TableLayout;
  onLayoutChange: (layout: TableLayout) => void;
  onActivateReference: (reference: ReferenceEntry) => void;
  typedAttributes: Readonly<Record<number, TypedAttributeEntry>>;
  onLoadTypedAttribute: (attributeId: number) => void;
  onMonitorAttribute: (attributeId: number) => void;
  onDeleteReference?: (reference: ReferenceEntry) => void;
  bridge?: BridgeClient;
  onSaveTypedAttribute?: (attributeId: number, value: unknown, runtimeDataTypeId?: string) => Promise<boolean>;
  /** Opens the method-call dialog, with the object the method was found on when known. */
  onCallMethod?: (objectId?: string) => void;
}

// The object a method is called on: the source of its inverse HasComponent reference.
function methodObjectId(references: readonly ReferenceEntry[]): string | undefined {
  const parents = references.filter((reference) => reference.isForward === false && reference.nodeClass === 1 && reference.nodeId);
  const component = parents.find((reference) => stripNamespaceZero(reference.referenceTypeId ?? "") === "i=47");
  return (component ?? parents[0])?.nodeId;
}

const topShare = { initial: 60, min: 25, max: 75 };
const leftShare = { initial: 50, min: 28, max: 72 };
const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

function typedState(entry: TypedAttributeEntry | undefined): TypedAttributeState | undefined {
  if (!entry) return undefined;
  let document: TypedValueDocument | undefined;
  try {
    document = entry.document === undefined ? undefined : typedValueDocumentOf(entry.document);
  } catch {
    document = undefined;
  }
  return { document, loading: entry.loading, error: entry.error };
}

// The texts the pane shows: what was read, put in display form by the node-details rules, with
// the DataType named beside its id.
function displayedAttributes(
  node: TreeNode,
  attributes: readonly AttributeText[],
  loading: boolean,
  error: string | undefined,
  typedEntries: Readonly<Record<number, TypedAttributeEntry>>,
): Map<number, AttributeText> {
  const texts = new Map<number, string>();
  for (const entry of attributes) if (entry.attributeId > 4) texts.set(entry.attributeId, entry.text);
  const typed: Record<number, TypedAttributeState | undefined> = {};
  for (const [id, entry] of Object.entries(typedEntries)) typed[Number(id)] = typedState(entry);
  const ids = attributesForNodeClass(node.nodeClass);
  const rows = attributeRows(node, texts, loading, error, typed);
  const shown = new Map<number, AttributeText>();
  rows.forEach(([name, text], position) => {
    const attributeId = ids[position];
    let value = text;
    if (attributeId === 14) {
      const dataType = nodeDataType(texts, typed);
      if (dataType.nodeId) value = dataType.name ? `${dataType.nodeId} · ${dataType.name}` : dataType.nodeId;
    }
    shown.set(attributeId, { attributeId, name, text: value });
  });
  return shown;
}

function AttributeLine({ entry }: { entry: AttributeText | undefined }) {
  const text = entry?.text || "—";
  return (
    <span className="xq-attribute-value" title={text}>
      {text}
    </span>
  );
}

interface AttributeMenu {
  attribute: AttributeDefinition;
  left: number;
  top: number;
}

export function NodeDetailPane(props: NodeDetailPaneProps) {
  const [top, setTop] = useState(topShare.initial);
  const [left, setLeft] = useState(leftShare.initial);
  const [dialog, setDialog] = useState<{ attribute: AttributeDefinition; nodeId: string; userAccessRead?: Promise<OperationResult[]> } | null>(null);
  const [menu, setMenu] = useState<AttributeMenu | null>(null);
  const [referenceMenu, setReferenceMenu] = useState<{ reference: ReferenceEntry; left: number; top: number } | null>(null);
  const openDialog = (attribute: AttributeDefinition) => {
    setMenu(null);
    // The Value's dialog needs the UserAccessLevel before it opens its editor: read ahead of the
    // value, its answer does not wait behind a large value's.
    const nodeId = props.node.nodeId;
    const userAccessRead =
      attribute.attributeId === 13 && props.bridge && props.editable
        ? props.bridge.sendOperations([{ operation: "ReadTypedValue", nodeId, attributeId: 18 }])
        : undefined;
    // The dialog takes the answer; one that never opens leaves no unhandled rejection.
    userAccessRead?.catch(() => undefined);
    setDialog({ attribute, nodeId, userAccessRead });
    props.onLoadTypedAttribute(attribute.attributeId);
  };
  const groups = useMemo(
    () => attributeGroups(props.node.nodeClass, attributeDefinitions(props.node.nodeClass)),
    [props.node.nodeClass],
  );
  const byId = useMemo(
    () => displayedAttributes(props.node, props.attributes, props.attributesLoading, props.attributesError, props.typedAttributes),
    [props.node, props.attributes, props.attributesLoading, props.attributesError, props.typedAttributes],
  );
  const columns = useMemo<GridColDef<ReferenceRow>[]>(
    () =>
      props.layout.columns.map((stored) => {
        const definition = referenceColumns.find((column) => column.field === stored.field)!;
        return {
          field: definition.field,
          headerName: definition.headerName,
          width: stored.width,
          minWidth: definition.minWidth,
          hideable: definition.hideable !== false,
        };
      }),
    [props.layout],
  );
  const connected = props.editable;
  // The reference table reads the callbacks of the latest render, so it need not redraw when
  // only their identity changed.
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  // Another node or a new connection makes an open dialog and menu meaningless. They are
  // dropped in the render that shows the other node, not in an effect after it: an effect of a
  // render drawn in the background may run after the user's next double click and close the
  // dialog it opened.
  const shownFor = `${connected ? 1 : 0}${props.node.nodeId}`;
  const [openedFor, setOpenedFor] = useState(shownFor);
  if (openedFor !== shownFor) {
    setOpenedFor(shownFor);
    setDialog(null);
    setMenu(null);
    setReferenceMenu(null);
  }
  const valueEntry = props.typedAttributes[13];
  const valueMetadata = useMemo(
    () => (valueEntry?.document === undefined ? [] : valueStatusRows(typedState(valueEntry))),
    [valueEntry],
  );
  const lineHandlers = (definition: AttributeDefinition) => ({
    className: "xq-attribute-line",
    tabIndex: 0,
    title: "Double-click to view or edit " + definition.name,
    onDoubleClick: () => openDialog(definition),
    onKeyDown: (event: ReactKeyboardEvent) => {
      if (event.key === "Enter" || event.key === "F2") {
        event.preventDefault();
        openDialog(definition);
      }
    },
    onContextMenu: (event: ReactMouseEvent) => {
      event.preventDefault();
      setMenu({ attribute: definition, left: event.clientX, top: event.clientY });
    },
  });
  // One attribute's group: its line, and below it the lines that belong to it (the Value's
  // status and time stamps).
  const attributeField = (definition: AttributeDefinition, below?: ReactNode) => (
    <div
      key={definition.attributeId}
      role="group"
      aria-label={definition.name}
      className="xq-attribute-field"
      data-attribute-id={definition.attributeId}
    >
      <div {...lineHandlers(definition)}>
        <Typography component="span" variant="body2" color="text.secondary">
          {definition.name}
        </Typography>
        <AttributeLine entry={byId.get(definition.attributeId)} />
      </div>
      {below}
    </div>
  );
  const copy = (format: CopyFormat | undefined) => {
    if (!menu) return;
    const attributeId = menu.attribute.attributeId;
    setMenu(null);
    // A value shown as its first part is large: its Copy is the native side's, which reads it
    // whole, so the page neither reads it nor takes its whole text apart first.
    const entry = props.typedAttributes[attributeId];
    const shown = entry?.document !== undefined && isPreviewResult(entry.document) ? entry.document : editorEntry(entry)?.document;
    void copyAttributeJson(shown, format, props.bridge && props.node.nodeId
      ? { bridge: props.bridge, nodeId: props.node.nodeId, attributeId }
      : undefined);
  };

  return (
    <div
      className="xq-node-detail"
      style={{ "--xq-detail-top": top } as CSSProperties}
    >
      <div
        className="xq-node-detail-top"
        style={{ "--xq-detail-left": left } as CSSProperties}
      >
        <ConnectionArea connected={connected}>
          <section className="xq-node-attributes xq-scroll" aria-label="Attributes">
            {connected
              ? groups.map((group) => (
                  <CollapsibleFrame key={props.node.nodeId + group.title} title={group.title} defaultExpanded={group.expanded}>
                    {props.node.nodeClass === 4 && group.title === "Method" ? (
                      // Until the methods module is in, the group shows its attribute lines alone.
                      <Suspense fallback={<div className="xq-method-panel">{group.attributes.map((definition) => attributeField(definition))}</div>}>
                        <MethodPanel
                          methodId={props.node.nodeId}
                          name={props.node.displayName || props.node.nodeId}
                          connected={connected}
                          bridge={props.bridge}
                          onCall={props.onCallMethod ? () => props.onCallMethod?.(methodObjectId(props.references)) : undefined}
                        >
                          {group.attributes.map((definition) => attributeField(definition))}
                        </MethodPanel>
                      </Suspense>
                    ) : group.attributes.length === 0 ? (
                      <Typography variant="body2" color="text.secondary">
                        {noAdditionalAttributes}
                      </Typography>
                    ) : (
                      group.attributes.map((definition) =>
                        attributeField(
                          definition,
                          definition.attributeId === 13
                            ? valueMetadata.map((row) => (
                                <div key={row.name} {...lineHandlers(definition)}>
                                  <Typography component="span" variant="body2" color="text.secondary">
                                    {row.name}
                                  </Typography>
                                  <AttributeLine entry={{ attributeId: 13, name: row.name, text: row.value }} />
                                </div>
                              ))
                            : null,
                        ),
                      )
                    )}
                  </CollapsibleFrame>
                ))
              : null}
            {connected && props.attributesError ? (
              <Typography role="alert" variant="body2" color="error">
                {props.attributesError}
              </Typography>
            ) : null}
          </section>
        </ConnectionArea>
        <Splitter
          orientation="vertical"
          label="Resize attributes and references"
          valueNow={left}
          valueMin={leftShare.min}
          valueMax={leftShare.max}
          onMove={(delta) => setLeft((share) => clamp(share + delta / 8, leftShare.min, leftShare.max))}
          onReset={() => setLeft(leftShare.initial)}
        />
        <ConnectionArea connected={connected}>
          <section className="xq-node-references" aria-label="References">
            <ReferenceTable
              references={props.references}
              names={props.referenceTypeNames}
              loading={props.referencesLoading}
              error={props.referencesError}
              columns={columns}
              layout={props.layout}
              connected={connected}
              latest={latest}
              onMenu={setReferenceMenu}
            />
          </section>
        </ConnectionArea>
      </div>
      <Splitter
        orientation="horizontal"
        label="Resize attributes"
        valueNow={top}
        valueMin={topShare.min}
        valueMax={topShare.max}
        onMove={(delta) => setTop((share) => clamp(share + delta / 7, topShare.min, topShare.max))}
        onReset={() => setTop(topShare.initial)}
      />
      <ConnectionArea connected={connected}>{props.shortcuts}</ConnectionArea>
      <Menu
        open={menu !== null && connected}
        onClose={() => setMenu(null)}
        anchorReference="anchorPosition"
        anchorPosition={menu ? { left: menu.left, top: menu.top } : undefined}
      >
        <MenuItem onClick={() => menu && openDialog(menu.attribute)}>View / Edit Attribute</MenuItem>
        <MenuItem
          onClick={() => {
            if (menu) props.onMonitorAttribute(menu.attribute.attributeId);
            setMenu(null);
          }}
        >
          Monitor Attribute
        </MenuItem>
        {menu && menu.attribute.attributeId !== 13 ? (
          <MenuItem title="Copy attribute as JSON" onClick={() => copy(undefined)}>
            Copy
          </MenuItem>
        ) : null}
        {menu && menu.attribute.attributeId === 13 && props.typedAttributes[13]?.document !== undefined
          ? [
              <MenuItem key="raw" onClick={() => copy("raw")}>Copy raw value as JSON</MenuItem>,
              <MenuItem key="variant" onClick={() => copy("variant")}>Copy Variant as JSON</MenuItem>,
              <MenuItem key="dataValue" onClick={() => copy("dataValue")}>Copy DataValue as JSON</MenuItem>,
            ]
          : null}
      </Menu>
      <Menu
        open={referenceMenu !== null && connected}
        onClose={() => setReferenceMenu(null)}
        anchorReference="anchorPosition"
        anchorPosition={referenceMenu ? { left: referenceMenu.left, top: referenceMenu.top } : undefined}
      >
        <MenuItem
          disabled={!props.editable || !props.onDeleteReference}
          onClick={() => {
            if (referenceMenu) props.onDeleteReference?.(referenceMenu.reference);
            setReferenceMenu(null);
          }}
        >
          Delete Reference…
        </MenuItem>
      </Menu>
      {dialog && connected && dialog.nodeId === props.node.nodeId ? (
        <Suspense fallback={null}>
          <AttributeDialog
            attribute={dialog.attribute}
            nodeId={props.node.nodeId}
            entry={editorEntry(props.typedAttributes[dialog.attribute.attributeId])}
            bridge={props.bridge}
            userAccessRead={dialog.userAccessRead}
            onSave={props.onSaveTypedAttribute}
            onReload={props.onLoadTypedAttribute}
            onClose={() => setDialog(null)}
          />
        </Suspense>
      ) : null}
    </div>
  );
}

interface ReferenceTableProps {
  references: readonly ReferenceEntry[];
  names: Readonly<Record<string, string>>;
  loading: boolean;
  error?: string;
  columns: GridColDef<ReferenceRow>[];
  layout: TableLayout;
  connected: boolean;
  latest: RefObject<NodeDetailPaneProps>;
  onMenu: (menu: { reference: ReferenceEntry; left: number; top: number }) => void;
}

const hiddenNoRowsText = { noRowsLabel: "" };
const noReferences: readonly ReferenceEntry[] = [];

// A connection coming up draws the pane's connected look, and closes the connection dialog, in
// one long commit; the grid's first connected draw, its rows and the layout they force, would
// add most of a frame to it. So the table keeps its disconnected look in that commit and takes
// the pane's references in the following frame. Once drawn connected it follows the pane at
// once, until the connection goes.
const ReferenceTable = memo(function ReferenceTable(props: ReferenceTableProps) {
  const [drawnConnected, setDrawnConnected] = useState(props.connected);
  if (!props.connected && drawnConnected) setDrawnConnected(false);
  const waits = props.connected && !drawnConnected;
  // A transition, so that the grid's render is done in slices and only its commit is a task.
  useEffect(() => (waits ? nextFrame(() => startTransition(() => setDrawnConnected(true))) : undefined), [waits]);
  return waits ? (
    <ReferenceGrid {...props} references={noReferences} loading={false} error={undefined} connected={false} />
  ) : (
    <ReferenceGrid {...props} />
  );
});
const statusBlank = { type: "", direction: "", nodeId: "", nodeClass: "" };

// The data grid re-derives its state and measures itself again for every prop that changes
// identity; this table hands it the same values until the references or the layout change.
// A folder's tens of thousands of references are ordered here on small keys, and the grid is
// handed the rows of the page it shows only. A filter set in a column menu needs every row in
// the grid, which then takes them all.
const ReferenceGrid = memo(function ReferenceGrid({ references, names, loading, error, columns, layout, connected, latest, onMenu }: ReferenceTableProps) {
  const visibility = useMemo(() => Object.fromEntries(layout.columns.map((column) => [column.field, column.visible])), [layout]);
  const [filtering, setFiltering] = useState(false);
  const sortField = layout.sort[0]?.field;
  const sortDirection = layout.sort[0]?.sort;
  const orderNames = orderUsesNames(layout.sort) ? names : undefined;
  const order = useMemo(
    () => referenceOrder(references, orderNames ?? {}, sortField && sortDirection ? [{ field: sortField, sort: sortDirection }] : []),
    [references, orderNames, sortField, sortDirection],
  );
  const statusRows = useMemo<ReferenceRow[] | undefined>(() => {
    if (loading) return [{ id: "loading", ...statusBlank, browseName: "Loading…" }];
    if (error) return [{ id: "error", ...statusBlank, type: "Error", browseName: error }];
    return undefined;
  }, [loading, error]);
  const pageRows = useMemo(
    () => ({
      count: order.length,
      slice: (start: number, end: number) => order.slice(start, end).map((index) => referenceRow(references[index], index, names)),
    }),
    [order, references, names],
  );
  const allRows = useMemo(() => (filtering && !statusRows ? pageRows.slice(0, pageRows.count) : undefined), [filtering, statusRows, pageRows]);
  const slotProps = useMemo(
    () => ({
      row: {
        onContextMenu: (event: ReactMouseEvent<HTMLElement>) => {
          const id = event.currentTarget.getAttribute("data-id");
          const reference = id && /^\d+$/.test(id) ? references[Number(id)] : undefined;
          if (!reference) return;
          event.preventDefault();
          onMenu({ reference, left: event.clientX, top: event.clientY });
        },
      },
    }),
    [references, onMenu],
  );
  const changeLayout = (change: (current: TableLayout) => TableLayout) => {
    const props = latest.current;
    props.onLayoutChange(change(props.layout));
  };
  return (
    <DataTable<ReferenceRow>
      {...(statusRows || allRows ? { rows: statusRows ?? allRows } : { pageRows })}
      columns={columns}
      hideFooter
      sortingMode="server"
      onFilterModelChange={(model) => setFiltering(model.items.length > 0)}
      columnVisibilityModel={visibility}
      sortModel={layout.sort as GridSortModel}
      localeText={connected ? undefined : hiddenNoRowsText}
      slotProps={slotProps}
      onRowDoubleClick={(params) => {
        const reference = params.row.reference;
        if (reference && !reference.isRemote && reference.nodeId) latest.current.onActivateReference(reference);
      }}
      onSortModelChange={(model) =>
        changeLayout((current) => ({
          ...current,
          sort: model.slice(0, 1).map((entry) => ({ field: entry.field, sort: entry.sort === "desc" ? "desc" : "asc" })),
        }))
      }
      onColumnVisibilityModelChange={(model) =>
        changeLayout((current) => ({
          ...current,
          columns: current.columns.map((column) => ({ ...column, visible: model[column.field] !== false })),
        }))
      }
      onColumnWidthChange={(params) =>
        changeLayout((current) => ({
          ...current,
          columns: current.columns.map((column) =>
            column.field === params.colDef.field ? { ...column, width: Math.min(4096, Math.round(params.width)) } : column,
          ),
        }))
      }
    />
  );
});
