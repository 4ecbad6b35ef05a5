import { afterEach, describe, expect, it, vi } from "vitest";
import {
  drawGraphSheet,
  drawGraphSheetInSlices,
  exportGraph,
  exportMessage,
  exportRequestId,
  exportedPageSize,
  layoutGraphSheet,
  lightExportColors,
  truncateText,
  watermarkGroup,
} from "./graph-export";
import type { GraphReference, GraphSnapshot, NodeRecord, NodeSummary, VisibleEdge, VisibleNode } from "./graph-model";

function summary(nodeId: string, nodeClass = 1, displayName = nodeId): NodeSummary {
  return {
    nodeId,
    browseName: displayName,
    browsePathElement: displayName,
    displayName,
    nodeClass,
    referenceTypeId: "i=47",
    typeDefinitionId: "",
    isForward: true,
    isRemote: false,
  };
}

function componentReference(owner: string, other: string): GraphReference {
  return {
    id: "i=47|" + owner + "|" + other,
    ownerNodeId: owner,
    other: summary(other, 2),
    sourceNodeId: owner,
    targetNodeId: other,
    forwardFromOwner: true,
    type: { nodeId: "i=47", forwardName: "HasComponent", inverseName: "ComponentOf", symmetric: false, hierarchical: true, kind: "component" },
  };
}

function node(nodeId: string, x: number, y: number, extra: Partial<VisibleNode> = {}): VisibleNode {
  return { nodeId, seed: summary(nodeId), x, y, pinned: false, loading: false, ...extra };
}

function edge(source: string, target: string, extra: Partial<VisibleEdge> = {}): VisibleEdge {
  return {
    id: "i=47|" + source + "|" + target,
    sourceNodeId: source,
    targetNodeId: target,
    label: "HasComponent",
    referenceTypeId: "i=47",
    symmetric: false,
    hierarchical: true,
    kind: "component",
    ...extra,
  };
}

function snapshot(nodes: VisibleNode[], edges: VisibleEdge[] = [], extra: Partial<GraphSnapshot> = {}): GraphSnapshot {
  return { revision: 1, titleOnly: false, hideReferenceLabels: false, nodes, edges, ...extra };
}

const whitelist = new Set(["svg", "g", "path", "rect", "ellipse", "polygon", "text", "title", "defs", "style", "marker", "clipPath"]);

function elementNames(svg: string): string[] {
  return [...svg.matchAll(/<([A-Za-z][\w:.-]*)/g)].map((match) => match[1]);
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (window as { xqGraphExportAvailable?: boolean }).xqGraphExportAvailable;
  delete (window as { xqWindow?: unknown }).xqWindow;
});

describe("sheet arithmetic", () => {
  it.each([
    // A title-only node: 290 × 44 plus margins, the legend column and the minimum graph height.
    ["one title-only node", snapshot([node("ns=1;s=A", 0, 0)], [], { titleOnly: true }), 830, 758],
    ["an unloaded node far from the origin", snapshot([node("ns=1;s=A", -500, 1000)]), 830, 758],
    ["two nodes side by side", snapshot([node("ns=1;s=A", 0, 0), node("ns=1;s=B", 1000, 0)], [], { titleOnly: true }), 1830, 758],
    ["a tall column", snapshot([node("ns=1;s=A", 0, 0), node("ns=1;s=B", 0, 2000)], [], { titleOnly: true }), 830, 2212],
  ])("%s gives the sheet size", (_name, graph, width, height) => {
    const sheet = layoutGraphSheet(graph);
    expect([sheet.width, sheet.height]).toEqual([width, height]);
    expect(sheet.legend).toEqual({ x: width - 460, y: 40 });
    expect(sheet.watermark).toEqual({ x: 40, y: height - 68 });
  });

  it.each([
    ["pdf", 830, 758, { width: 622.5, height: 568.5 }],
    ["png", 1000, 500, { width: 2000, height: 1000, scale: 2 }],
    ["png", 10000, 10000, { width: 5657, height: 5657, scale: Math.sqrt(0.32) }],
    ["png", 16000, 1000, { width: 16384, height: 1024, scale: 1.024 }],
    ["svg", 830, 758, { width: 830, height: 758 }],
  ] as const)("%s of %d × %d", (format, width, height, expected) => {
    const size = exportedPageSize(width, height, format);
    expect(size.width).toBeCloseTo(expected.width, 6);
    expect(size.height).toBeCloseTo(expected.height, 6);
    if ("scale" in expected) expect((size as { scale: number }).scale).toBeCloseTo(expected.scale, 6);
  });

  it("refuses an empty graph and one past the size limit", () => {
    expect(() => layoutGraphSheet(snapshot([]))).toThrow("There are no graph nodes to export");
    expect(() => layoutGraphSheet(snapshot([node("ns=1;s=A", 0, 0), node("ns=1;s=B", 40000, 0)]))).toThrow(
      "Graph is too large to export. Use Title only or remove some nodes first.",
    );
    expect(() => layoutGraphSheet(snapshot([node("ns=1;s=A", Number.NaN, 0)]))).toThrow("Graph is too large to export");
  });

  it("leaves out edges to missing nodes and hidden labels, keeping the other edges' indices", () => {
    const graph = snapshot(
      [node("ns=1;s=A", 0, 0), node("ns=1;s=B", 0, 300)],
      [
        edge("ns=1;s=A", "ns=1;s=Gone"),
        edge("ns=1;s=A", "ns=1;s=B", {
          route: { sourceHandle: "source-bottom", targetHandle: "target-top", sections: [[{ x: 140, y: 64 }, { x: 140, y: 300 }]], label: { x: 900, y: 900 }, labelHidden: true },
        }),
      ],
    );
    const sheet = layoutGraphSheet(graph);
    expect(sheet.edges.map((item) => item.index)).toEqual([1]);
    expect(sheet.edges[0].path).toBe("M 140 64 L 140 300");
    expect(sheet.edges[0].label).toBeUndefined();
    // The hidden label's far point adds no box: the sheet stays as large as the two nodes.
    expect(sheet.width).toBe(830);
    const svg = drawGraphSheet(graph, sheet, lightExportColors());
    expect(svg).toContain('id="export-1-end"');
    expect(svg).not.toContain("export-0-");
  });
});

describe("the drawing", () => {
  it("is drawn in slices that let the page in between and join to the same text", async () => {
    // 300 cards of 11 references each and an edge to each: far more than one slice's work.
    const owner: NodeRecord = {
      ...summary("ns=1;s=Big"),
      references: Array.from({ length: 300 }, (_, index) => componentReference("ns=1;s=Big", "ns=1;s=Part" + index)),
    };
    const parts = Array.from({ length: 300 }, (_, index) =>
      node("ns=1;s=Part" + index, (index % 16) * 336, 320 + Math.floor(index / 16) * 180, { record: { ...owner, nodeId: "ns=1;s=Part" + index } }),
    );
    const big = snapshot(
      [node("ns=1;s=Big", 0, 0, { record: owner }), ...parts],
      parts.map((part) => edge("ns=1;s=Big", part.nodeId)),
    );
    const sheet = layoutGraphSheet(big);
    let pauses = 0;
    const sliced = await drawGraphSheetInSlices(big, sheet, lightExportColors(), async () => {
      pauses += 1;
    });
    expect(pauses).toBeGreaterThan(1);
    expect(sliced).toBe(drawGraphSheet(big, sheet, lightExportColors()));
    expect(sliced).toMatch(/^<svg [^>]*>.*<\/svg>$/s);
    // Every title but the sheet's own stays in the text it names.
    expect(sliced.replace(/<text[^>]*><title>/g, "").match(/<title>/g)).toHaveLength(1);
    expect(sliced.match(/<title>ns=1;s=Part299<\/title>/g)?.length).toBeGreaterThan(0);
  });

  const record: NodeRecord = {
    ...summary("ns=1;s=Pump"),
    references: Array.from({ length: 11 }, (_, index) => componentReference("ns=1;s=Pump", "ns=1;s=Part" + index)),
  };
  const longName = "A display name of exactly forty letters!";
  const graph = snapshot(
    [
      node("ns=1;s=Pump", 0, 0, { record }),
      node("ns=1;s=Loading", 400, 0, { loading: true }),
      node("ns=1;s=Long", 800, 0, { seed: summary("ns=1;s=Long", 2, longName) }),
      node("ns=1;s=Type", 1200, 0, { seed: summary("ns=1;s=Type", 8, "PumpType") }),
    ],
    [edge("ns=1;s=Pump", "ns=1;s=Loading")],
  );
  const svg = drawGraphSheet(graph, layoutGraphSheet(graph), { ...lightExportColors(), text: "#010203" });

  it("uses only the elements and references the native checker accepts", () => {
    expect(svg.startsWith("<svg")).toBe(true);
    expect(svg).toContain("<title>xq\\Torvan graph</title>");
    expect(elementNames(svg).filter((name) => !whitelist.has(name))).toEqual([]);
    expect(svg).not.toMatch(/\s(on\w+|href|xlink:href|src|base)=/i);
    for (const match of svg.matchAll(/url\(/gi)) expect(svg[match.index + 4]).toBe("#");
    const style = /<style>([\s\S]*?)<\/style>/.exec(svg)![1];
    expect(style).not.toMatch(/@import|url\(|\\/i);
    expect(svg).not.toMatch(/inkscape|sodipodi/);
    expect(svg).toContain("fill:#010203");
    // Renderers other than browsers (librsvg) draw nothing for a colour from a CSS variable.
    expect(svg).not.toMatch(/var\(|--[a-z]/);
  });

  it("draws rows, loading lines, truncated names and type shadows", () => {
    expect(svg.match(/<title>HasComponent<\/title>/g)?.length).toBe(4);
    expect(svg).toContain("+7 more");
    expect(svg).toContain("Loading references…");
    expect(svg).toContain("<title>" + longName + "</title>");
    expect(svg).toContain(truncateText(longName, 280 - 16 - Math.min(120, 11 * 13 * 0.62) - 8, 13) + "</text>");
    expect(truncateText(longName, 100, 13)).toBe("A display…");
    expect(truncateText("short", 100, 13)).toBe("short");
    expect(svg).toMatch(/<g class="type-shadow" transform="translate\(8 8\)">/);
    expect(svg).toContain('clip-path="url(#node-content-3)"');
    expect(svg).toContain('data-xq-legend="true"');
    expect(svg).toContain('data-xq-watermark="true"');
  });

  it("takes the watermark's group without editor attributes and refuses a mark without one", () => {
    expect(watermarkGroup('<svg><g inkscape:label="x" id="m"  sodipodi:a=\'1\'><path d="M0 0"/></g></svg>')).toBe(
      '<g id="m" ><path d="M0 0"/></g>',
    );
    expect(() => watermarkGroup("<svg><path/></svg>")).toThrow("The xq watermark asset is invalid");
  });
});

describe("the export request", () => {
  const graph = snapshot([node("ns=1;s=A", 0, 0)], [], { titleOnly: true });

  function nativeWindow() {
    const posted: string[] = [];
    Object.assign(window, { xqGraphExportAvailable: true, xqWindow: { postMessage: (text: string) => posted.push(text) } });
    return posted;
  }

  function reply(detail: Record<string, unknown>) {
    window.dispatchEvent(new CustomEvent("xq-export-result", { detail }));
  }

  async function posted(messages: string[]) {
    await vi.waitFor(() => expect(messages).toHaveLength(1));
    return JSON.parse(messages[0].slice("export-graph:".length)) as Record<string, unknown>;
  }

  it("names four random hexadecimal groups", () => {
    expect(exportRequestId(() => Uint32Array.from([0, 0xffffffff, 0x1a, 0x00ab0000]))).toBe("0-ffffffff-1a-ab0000");
    expect(exportRequestId()).toMatch(/^[0-9a-f]{1,8}(-[0-9a-f]{1,8}){3}$/);
  });

  it("posts the sheet and settles only on the reply with its id", async () => {
    const messages = nativeWindow();
    let settled = "";
    const running = exportGraph(graph, "pdf").then(
      () => (settled = "resolved"),
      (error: Error) => (settled = error.message),
    );
    const request = await posted(messages);
    expect(messages[0].startsWith("export-graph:{")).toBe(true);
    expect(Object.keys(request)).toEqual(["id", "format", "svg", "width", "height"]);
    expect(request).toMatchObject({ format: "pdf", width: 830, height: 758 });
    expect(String(request.svg).startsWith("<svg")).toBe(true);
    reply({ id: "someone-else" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(settled).toBe("");
    reply({ id: request.id, error: "Could not write the file." });
    await running;
    expect(settled).toBe("Could not write the file.");
  });

  it("waits for the reply however long the save dialog stays open", async () => {
    const messages = nativeWindow();
    const removed = vi.spyOn(window, "removeEventListener");
    vi.useFakeTimers();
    let settled = "";
    const running = exportGraph(graph, "svg").then(
      () => (settled = "resolved"),
      (error: Error) => (settled = error.message),
    );
    while (messages.length === 0) await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(30 * 60 * 1000);
    expect(settled).toBe("");
    const { id } = JSON.parse(messages[0].slice("export-graph:".length)) as { id: string };
    window.dispatchEvent(new CustomEvent("xq-export-result", { detail: { id } }));
    await running;
    expect(settled).toBe("resolved");
    expect(removed).toHaveBeenCalledWith("xq-export-result", expect.any(Function));
  });

  it.each([
    ["an empty graph, even outside the program", snapshot([]), false, "There are no graph nodes to export"],
    ["a plain browser", graph, false, "Export uses the native application save dialog. Please open the desktop app."],
  ])("refuses %s", async (_name, input, native, message) => {
    if (native) nativeWindow();
    await expect(exportGraph(input, "svg")).rejects.toThrow(message);
  });

  it("refuses a message whose envelope passes the native limit by one byte", () => {
    const fixed = JSON.stringify({ channel: "xqWindow", message: "export-graph:" + JSON.stringify({ id: "1", format: "svg", svg: "", width: 1, height: 1 }) });
    const fits = "x".repeat(1048576 - new TextEncoder().encode(fixed).length);
    expect(() => exportMessage("1", "svg", fits, 1, 1)).not.toThrow();
    expect(() => exportMessage("1", "svg", fits + "x", 1, 1)).toThrow("Graph export is too large. Use Title only or export fewer nodes.");
    // Multi-byte text counts in UTF-8 bytes, not in characters.
    expect(() => exportMessage("1", "svg", fits.slice(1) + "é", 1, 1)).toThrow("Graph export is too large");
  });
});
