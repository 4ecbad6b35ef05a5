// The Explore pane: the selected node's attributes in collapsible groups beside its references,
// and the node shortcuts panel below. Reading and writing are the selection loader's; this
// component only lays out what the workbench state holds.
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Typography from "@mui/material/Typography";
import type { GridColDef, GridSortModel } from "@mui/x-data-grid";
import { useMemo, useState, type CSSProperties, type ReactNode } from "react";
import { ConnectionArea } from "../address-space";
import { CollapsibleFrame, DataTable, Splitter } from "../shared/components";
import { qualifyBrowseName, stripNamespaceZero } from "../shared/opcua-text";
import {
  type AttributeDefinition,
  attributeGroups,
  nodeClassName,
  noAdditionalAttributes,
  referenceColumns,
  type TableLayout,
} from "./node-detail-model";
import { attributeDefinitions, type AttributeText } from "./node-services";
import type { AddressSpaceNode, TypedAttributeEntry } from "./workbench-state";
import { AttributeDialog } from "./AttributeDialog";

export interface ReferenceEntry {
  nodeId?: string;
  browseName?: string;
  displayName?: string;
  referenceTypeId?: string;
  nodeClass?: number;
  isForward?: boolean;
  isRemote?: boolean;
  [member: string]: unknown;
}

export interface NodeDetailPaneProps {
  node: AddressSpaceNode;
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
}

const topShare = { initial: 60, min: 25, max: 75 };
const leftShare = { initial: 50, min: 28, max: 72 };
const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

interface ReferenceRow {
  id: string;
  type: string;
  direction: string;
  browseName: string;
  nodeId: string;
  nodeClass: string;
  reference?: ReferenceEntry;
}

function referenceRows(props: NodeDetailPaneProps): ReferenceRow[] {
  const blank = { type: "", direction: "", nodeId: "", nodeClass: "" };
  if (props.referencesLoading) return [{ id: "loading", ...blank, browseName: "Loading…" }];
  if (props.referencesError) return [{ id: "error", ...blank, type: "Error", browseName: props.referencesError }];
  return props.references.map((reference, index) => {
    const typeId = reference.referenceTypeId ?? "";
    return {
      id: String(index),
      type: props.referenceTypeNames[typeId] || stripNamespaceZero(typeId),
      direction: reference.isForward === false ? "Inverse" : "Forward",
      browseName: qualifyBrowseName(reference.browseName ?? ""),
      nodeId: stripNamespaceZero(reference.nodeId ?? ""),
      nodeClass: reference.nodeClass === undefined ? "" : nodeClassName(reference.nodeClass),
      reference,
    };
  });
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
  const [dialog, setDialog] = useState<{ attribute: AttributeDefinition; nodeId: string } | null>(null);
  const [menu, setMenu] = useState<AttributeMenu | null>(null);
  const openDialog = (attribute: AttributeDefinition) => {
    setMenu(null);
    setDialog({ attribute, nodeId: props.node.nodeId });
    props.onLoadTypedAttribute(attribute.attributeId);
  };
  const groups = useMemo(
    () => attributeGroups(props.node.nodeClass, attributeDefinitions(props.node.nodeClass)),
    [props.node.nodeClass],
  );
  const byId = new Map(props.attributes.map((entry) => [entry.attributeId, entry]));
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
  const visibility = Object.fromEntries(props.layout.columns.map((column) => [column.field, column.visible]));
  const connected = props.editable;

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
                    {group.attributes.length === 0 ? (
                      <Typography variant="body2" color="text.secondary">
                        {noAdditionalAttributes}
                      </Typography>
                    ) : (
                      group.attributes.map((definition) => (
                        <div
                          key={definition.attributeId}
                          role="group"
                          aria-label={definition.name}
                          className="xq-attribute-field"
                          data-attribute-id={definition.attributeId}
                        >
                          <div
                            className="xq-attribute-line"
                            tabIndex={0}
                            title={"Double-click to view or edit " + definition.name}
                            onDoubleClick={() => openDialog(definition)}
                            onKeyDown={(event) => {
                              if (event.key === "Enter" || event.key === "F2") {
                                event.preventDefault();
                                openDialog(definition);
                              }
                            }}
                            onContextMenu={(event) => {
                              event.preventDefault();
                              setMenu({ attribute: definition, left: event.clientX, top: event.clientY });
                            }}
                          >
                            <Typography component="span" variant="body2" color="text.secondary">
                              {definition.name}
                            </Typography>
                            <AttributeLine entry={byId.get(definition.attributeId)} />
                          </div>
                        </div>
                      ))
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
            <DataTable<ReferenceRow>
              rows={referenceRows(props)}
              columns={columns}
              hideFooter
              columnVisibilityModel={visibility}
              sortModel={props.layout.sort as GridSortModel}
              localeText={connected ? undefined : { noRowsLabel: "" }}
              onRowDoubleClick={(params) => {
                const reference = params.row.reference;
                if (reference && !reference.isRemote && reference.nodeId) props.onActivateReference(reference);
              }}
              onSortModelChange={(model) =>
                props.onLayoutChange({
                  ...props.layout,
                  sort: model.slice(0, 1).map((entry) => ({ field: entry.field, sort: entry.sort === "desc" ? "desc" : "asc" })),
                })
              }
              onColumnVisibilityModelChange={(model) =>
                props.onLayoutChange({
                  ...props.layout,
                  columns: props.layout.columns.map((column) => ({ ...column, visible: model[column.field] !== false })),
                })
              }
              onColumnWidthChange={(params) =>
                props.onLayoutChange({
                  ...props.layout,
                  columns: props.layout.columns.map((column) =>
                    column.field === params.colDef.field ? { ...column, width: Math.min(4096, Math.round(params.width)) } : column,
                  ),
                })
              }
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
      </Menu>
      {dialog && connected && dialog.nodeId === props.node.nodeId ? (
        <AttributeDialog
          attribute={dialog.attribute}
          entry={props.typedAttributes[dialog.attribute.attributeId]}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </div>
  );
}
