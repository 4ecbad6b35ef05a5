// The graph notation that the pane and the exported sheet share: node outlines by node class,
// the end markers of each reference kind, and the legend that explains both.
import { useId, useState } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Typography from "@mui/material/Typography";
import HelpOutlineIcon from "@mui/icons-material/HelpOutlineOutlined";
import { graphNodeWidth, titleOnlyNodeHeight } from "./graph-geometry";
import type { ReferenceKind, VisibleEdge } from "./graph-model";

/** Node classes in the order the legend lists them, with their names. */
export const nodeClassOrder: ReadonlyArray<{ nodeClass: number; name: string }> = [
  { nodeClass: 1, name: "Object" },
  { nodeClass: 8, name: "ObjectType" },
  { nodeClass: 2, name: "Variable" },
  { nodeClass: 16, name: "VariableType" },
  { nodeClass: 4, name: "Method" },
  { nodeClass: 32, name: "ReferenceType" },
  { nodeClass: 64, name: "DataType" },
  { nodeClass: 128, name: "View" },
];

export function graphNodeClassName(nodeClass: number): string {
  return nodeClassOrder.find((entry) => entry.nodeClass === nodeClass)?.name ?? "NodeClass " + nodeClass;
}

/** Type nodes draw an offset shadow and an italic title. */
export function isTypeNodeClass(nodeClass: number): boolean {
  return nodeClass === 8 || nodeClass === 16 || nodeClass === 32 || nodeClass === 64;
}

/** How far the body of a card is indented under its head (the arrow tag's notch). */
export function graphBodyInset(nodeClass: number): number {
  return nodeClass === 32 ? 19.25 : 0;
}

const headHeight = 32;
const half = headHeight / 2;
const headBottom = 31.25;

function points(list: ReadonlyArray<readonly [number, number]>): string {
  return list.map(([x, y]) => x + "," + y).join(" ");
}

/** The outline of a node of a class, in a box 280 wide and `height` high. */
export function GraphNodeShape({ nodeClass, height }: { nodeClass: number; height: number }) {
  const common = { className: "xq-graph-node-form", vectorEffect: "non-scaling-stroke" } as const;
  const width = graphNodeWidth;
  let head: React.ReactNode;
  let bodyTop: number;
  switch (nodeClass) {
    case 4:
      head = <ellipse {...common} cx={140} cy={half} rx={139.25} ry={half - 0.75} />;
      bodyTop = half;
      break;
    case 32:
      head = (
        <polygon
          {...common}
          points={points([[20, 0.75], [279.25, 0.75], [259.25, half], [279.25, headBottom], [20, headBottom], [0.75, half]])}
        />
      );
      bodyTop = headBottom;
      break;
    case 64:
      head = (
        <polygon
          {...common}
          points={points([[20, 0.75], [260, 0.75], [279.25, half], [260, headBottom], [20, headBottom], [0.75, half]])}
        />
      );
      bodyTop = half;
      break;
    case 128:
      head = <polygon {...common} points={points([[20, 0.75], [260, 0.75], [279.25, headBottom], [0.75, headBottom]])} />;
      bodyTop = headBottom;
      break;
    default: {
      const radius = nodeClass === 2 || nodeClass === 16 ? 10 : undefined;
      return <rect {...common} x={0.75} y={0.75} width={width - 1.5} height={height - 1.5} rx={radius} ry={radius} />;
    }
  }
  const inset = graphBodyInset(nodeClass);
  return (
    <>
      {height > 34 ? (
        <rect {...common} x={0.75 + inset} y={bodyTop} width={278.5 - inset} height={height - bodyTop - 0.75} />
      ) : null}
      {head}
    </>
  );
}

/** The card's outline behind its content; type nodes get a shadow copy behind the face. */
export function GraphNodeFrame({ nodeClass, height }: { nodeClass: number; height: number }) {
  const type = isTypeNodeClass(nodeClass);
  const viewBox = "0 0 " + graphNodeWidth + " " + height;
  return (
    <div className="xq-graph-node-frame" aria-hidden="true" data-type={type ? "true" : "false"}>
      {type ? (
        <svg className="xq-graph-node-shadow" viewBox={viewBox} preserveAspectRatio="none">
          <GraphNodeShape nodeClass={nodeClass} height={height} />
        </svg>
      ) : null}
      <svg className="xq-graph-node-face" viewBox={viewBox} preserveAspectRatio="none">
        <GraphNodeShape nodeClass={nodeClass} height={height} />
      </svg>
    </div>
  );
}

export type MarkerKind = "open" | "filled" | "hollow" | "component" | "property" | "double-filled" | "double-hollow";

export interface MarkerPair {
  start?: MarkerKind;
  end?: MarkerKind;
}

/** Which markers sit on the two ends of a reference. */
export function referenceMarkers(reference: {
  kind: ReferenceKind;
  hierarchical: boolean;
  symmetric?: boolean;
}): MarkerPair {
  if (reference.symmetric) return { start: "filled", end: "filled" };
  switch (reference.kind) {
    case "component":
      return { end: "component" };
    case "property":
      return { end: "property" };
    case "type-definition":
      return { end: "double-filled" };
    case "subtype":
      return { start: "double-hollow" };
    case "event-source":
    case "interface":
      return { end: "hollow" };
    default:
      return { end: reference.hierarchical ? "open" : "filled" };
  }
}

const arrowPath = "M14 2 L22 7 L14 12 Z";

function markerPath(kind: MarkerKind): string {
  switch (kind) {
    case "open":
      return "M14 2 L22 7 L14 12";
    case "component":
      return "M11 2 L7 12";
    case "property":
      return "M11 2 L7 12 M17 2 L13 12";
    case "double-filled":
    case "double-hollow":
      return "M4 2 L12 7 L4 12 Z " + arrowPath;
    default:
      return arrowPath;
  }
}

function markerFill(kind: MarkerKind, stroke: string, background: string): string {
  if (kind === "open" || kind === "component" || kind === "property") return "none";
  if (kind === "hollow" || kind === "double-hollow") return background;
  return stroke;
}

/** Concrete colours for a marker drawn outside the page (an exported sheet), where the theme's
 * variables do not exist: SVG renderers other than browsers do not resolve them. */
export interface MarkerPaint {
  stroke: string;
  background: string;
}

export function ReferenceMarker({ id, kind, selected = false, paint }: {
  id: string;
  kind: MarkerKind;
  selected?: boolean;
  paint?: MarkerPaint;
}) {
  const stroke = paint?.stroke ?? (selected ? "var(--xq-focus)" : "var(--xq-graph-line)");
  const background = paint?.background ?? "var(--xq-surface-main)";
  return (
    <marker
      id={id}
      viewBox="0 0 24 14"
      refX={22}
      refY={7}
      markerWidth={24}
      markerHeight={14}
      markerUnits="userSpaceOnUse"
      orient="auto-start-reverse"
      overflow="visible"
    >
      <path
        d={markerPath(kind)}
        fill={markerFill(kind, stroke, background)}
        stroke={stroke}
        strokeWidth={1.5}
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </marker>
  );
}

export interface LegendRow {
  label: string;
  kind: ReferenceKind;
  hierarchical: boolean;
  symmetric?: boolean;
}

export const legendRows: readonly LegendRow[] = [
  { label: "HasComponent", kind: "component", hierarchical: true },
  { label: "HasProperty", kind: "property", hierarchical: true },
  { label: "HasTypeDefinition", kind: "type-definition", hierarchical: false },
  { label: "HasSubtype", kind: "subtype", hierarchical: true },
  { label: "HasEventSource / HasInterface", kind: "event-source", hierarchical: true },
  { label: "Other hierarchical references", kind: "hierarchical", hierarchical: true },
  { label: "Other non-hierarchical references", kind: "association", hierarchical: false },
  { label: "Symmetric references", kind: "association", hierarchical: false, symmetric: true },
];

/** Marker ids for one edge: unique per edge, free of characters an id reference breaks on. */
export function edgeMarkerIds(edgeId: string, unique: string): { start: string; end: string } {
  const base = "ua-reference-" + (edgeId + unique).replace(/[^A-Za-z0-9_-]/g, "");
  return { start: base + "-start", end: base + "-end" };
}

export type EdgeMarkerSource = Pick<VisibleEdge, "kind" | "hierarchical" | "symmetric">;

function LegendReferenceSample({ row }: { row: LegendRow }) {
  const unique = useId().replace(/[^A-Za-z0-9_-]/g, "");
  const markers = referenceMarkers(row);
  const startId = "legend-" + unique + "-start";
  const endId = "legend-" + unique + "-end";
  return (
    <svg width={112} height={40} viewBox="0 0 112 40" aria-hidden="true">
      <defs>
        {markers.start ? <ReferenceMarker id={startId} kind={markers.start} /> : null}
        {markers.end ? <ReferenceMarker id={endId} kind={markers.end} /> : null}
      </defs>
      <path
        d="M12 20 H100"
        fill="none"
        stroke="var(--xq-graph-line)"
        strokeWidth={1.5}
        markerStart={markers.start ? "url(#" + startId + ")" : undefined}
        markerEnd={markers.end ? "url(#" + endId + ")" : undefined}
      />
    </svg>
  );
}

export function GraphLegendButton({ disabled = false }: { disabled?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button size="small" startIcon={<HelpOutlineIcon fontSize="small" />} disabled={disabled} onClick={() => setOpen(true)}>
        Legend
      </Button>
      <Dialog open={open} onClose={() => setOpen(false)} fullWidth maxWidth="md" aria-labelledby="xq-graph-legend-title">
        <DialogTitle id="xq-graph-legend-title">Graph legend</DialogTitle>
        <DialogContent>
          <Box className="xq-graph-legend">
            <section aria-label="Node classes">
              <Typography variant="subtitle2" component="h3">
                Node classes
              </Typography>
              {nodeClassOrder.map(({ nodeClass, name }) => (
                <div className="xq-graph-legend-row" key={nodeClass}>
                  <div
                    className="xq-graph-legend-node xq-graph-node-shell"
                    data-node-class={nodeClass}
                    style={{ ["--xq-graph-body-inset" as string]: graphBodyInset(nodeClass) + "px" }}
                  >
                    <GraphNodeFrame nodeClass={nodeClass} height={titleOnlyNodeHeight} />
                  </div>
                  <Typography variant="body2">{name}</Typography>
                </div>
              ))}
              <Typography variant="body2" color="text.secondary">
                An offset shadow identifies a type node.
              </Typography>
            </section>
            <section aria-label="Reference types">
              <Typography variant="subtitle2" component="h3">
                Reference types
              </Typography>
              {legendRows.map((row) => (
                <div className="xq-graph-legend-row" key={row.label}>
                  <LegendReferenceSample row={row} />
                  <Typography variant="body2">{row.label}</Typography>
                </div>
              ))}
              <Typography variant="body2" color="text.secondary">
                Source is on the left; target is on the right. HasSubtype points back to the supertype. Custom subtypes
                inherit their reference notation.
              </Typography>
            </section>
          </Box>
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setOpen(false)}>Close</Button>
        </DialogActions>
      </Dialog>
    </>
  );
}
