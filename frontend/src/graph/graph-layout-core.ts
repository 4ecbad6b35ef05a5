// The layout worker's computation. `createLayoutCore` is serialised with Function.prototype
// .toString() into the worker's script, so its body must stay self-contained: it may use only
// its parameter (WebCola's separation-constraint module) and globals that a worker has. Types
// are erased by the compiler and do not count.

export interface LayoutNodeInput {
  nodeId: string;
  displayName: string;
  x: number;
  y: number;
  pinned: boolean;
  height: number;
}

export interface LayoutEdgeInput {
  id: string;
  sourceNodeId: string;
  targetNodeId: string;
  label: string;
  symmetric: boolean;
  hierarchical: boolean;
  kind: string;
}

export interface LayoutInput {
  revision: number;
  titleOnly: boolean;
  hideReferenceLabels: boolean;
  nodes: LayoutNodeInput[];
  edges: LayoutEdgeInput[];
}

export interface Point {
  x: number;
  y: number;
}

export interface LayoutPort {
  id: string;
  type: "source" | "target";
  x: number;
  y: number;
}

export interface LayoutRoute {
  sourceHandle: string;
  targetHandle: string;
  sections: Point[][];
  label?: Point;
  labelHidden: boolean;
}

export interface LayoutResult {
  revision: number;
  nodes: Record<string, { x: number; y: number; ports: LayoutPort[] }>;
  routes: Record<string, LayoutRoute>;
}

export interface RoutingRequest {
  nodes: { x: number; y: number; width: number; height: number; ports: { id: number; x: number; y: number; direction: number }[] }[];
  edges: { source: number; target: number; sourcePort: number; targetPort: number }[];
}

export type RouteFunction = (request: RoutingRequest) => Promise<Point[][]>;

/** The parts of WebCola's VPSC module that the layout uses. */
export interface VpscModule {
  Variable: new (desiredPosition: number, weight?: number) => { position(): number };
  Constraint: new (left: unknown, right: unknown, gap: number, equality?: boolean) => { unsatisfiable: boolean };
  Solver: new (variables: unknown[], constraints: unknown[]) => { solve(): number };
}

export interface LayoutCore {
  layoutGraphSnapshot(input: LayoutInput, route: RouteFunction): Promise<LayoutResult>;
  desiredPositions(input: LayoutInput): Point[];
  validateLayout(input: LayoutInput, layout: LayoutResult): void;
  listen(scope: {
    onmessage: ((event: { data: unknown }) => void) | null;
    postMessage(message: unknown): void;
  }): void;
}

export function createLayoutCore(vpsc: VpscModule): LayoutCore {
  const nodeWidth = 280;
  const boxWidth = 288;
  const cellSize = 320;
  const tolerance = 0.01;
  const portsPerSide = 16;
  const labelNodeLimit = 500;
  const sideDirection: Record<string, number> = { top: 1, bottom: 2, left: 4, right: 8 };
  const nameCollator = new Intl.Collator("en", { numeric: true, sensitivity: "base" });
  const idCollator = new Intl.Collator("en");

  function spacing(titleOnly: boolean) {
    return titleOnly ? { horizontal: 72, vertical: 32, padding: 24 } : { horizontal: 96, vertical: 48, padding: 32 };
  }

  function isHorizontal(edge: LayoutEdgeInput): boolean {
    return edge.symmetric || edge.kind === "type-definition";
  }

  function sides(edge: LayoutEdgeInput, sourceX: number, targetX: number): [string, string] {
    if (!isHorizontal(edge)) return ["bottom", "top"];
    return targetX >= sourceX ? ["right", "left"] : ["left", "right"];
  }

  interface Box {
    x: number;
    y: number;
    w: number;
    h: number;
  }

  // A 320 × 320 spatial hash, so that collision searches look at neighbours only.
  class Grid {
    cells = new Map<string, Box[]>();
    private keys(box: Box, margin: number): string[] {
      const keys: string[] = [];
      const x0 = Math.floor((box.x - margin) / cellSize);
      const x1 = Math.floor((box.x + box.w + margin) / cellSize);
      const y0 = Math.floor((box.y - margin) / cellSize);
      const y1 = Math.floor((box.y + box.h + margin) / cellSize);
      for (let x = x0; x <= x1; x += 1) for (let y = y0; y <= y1; y += 1) keys.push(x + ":" + y);
      return keys;
    }
    add(box: Box): void {
      for (const key of this.keys(box, 0)) {
        let cell = this.cells.get(key);
        if (!cell) this.cells.set(key, (cell = []));
        cell.push(box);
      }
    }
    colliding(box: Box, margin: number): Box[] {
      const found = new Set<Box>();
      for (const key of this.keys(box, margin)) {
        for (const other of this.cells.get(key) ?? []) {
          if (
            box.x < other.x + other.w + margin &&
            other.x < box.x + box.w + margin &&
            box.y < other.y + other.h + margin &&
            other.y < box.y + box.h + margin
          ) {
            found.add(other);
          }
        }
      }
      return [...found];
    }
  }

  function validEdges(input: LayoutInput, index: Map<string, number>): LayoutEdgeInput[] {
    return input.edges.filter(
      (edge) => edge.sourceNodeId !== edge.targetNodeId && index.has(edge.sourceNodeId) && index.has(edge.targetNodeId),
    );
  }

  function desiredPositions(input: LayoutInput): Point[] {
    const nodes = input.nodes;
    const n = nodes.length;
    const space = spacing(input.titleOnly);
    const pitch = nodeWidth + space.horizontal;
    const rowLimit = Math.max(2, Math.ceil(Math.sqrt(n)));
    const index = new Map(nodes.map((node, position) => [node.nodeId, position]));
    const edges = validEdges(input, index);
    const ends = edges.map((edge) => [index.get(edge.sourceNodeId) as number, index.get(edge.targetNodeId) as number]);

    // Topological order of the tree edges; what stays behind lies on a cycle.
    const treeEdges: number[] = [];
    const children: number[][] = nodes.map(() => []);
    const inDegree = new Array<number>(n).fill(0);
    edges.forEach((edge, position) => {
      if (!edge.hierarchical || isHorizontal(edge)) return;
      treeEdges.push(position);
      children[ends[position][0]].push(ends[position][1]);
      inDegree[ends[position][1]] += 1;
    });
    const order: number[] = [];
    const remaining = inDegree.slice();
    for (let i = 0; i < n; i += 1) if (remaining[i] === 0) order.push(i);
    for (let head = 0; head < order.length; head += 1) {
      for (const child of children[order[head]]) {
        remaining[child] -= 1;
        if (remaining[child] === 0) order.push(child);
      }
    }
    const inCycle = new Array<boolean>(n).fill(false);
    for (let i = 0; i < n; i += 1) {
      if (remaining[i] > 0) {
        inCycle[i] = true;
        order.push(i);
      }
    }

    const rank = new Array<number>(n);
    nodes
      .map((_, i) => i)
      .sort(
        (a, b) =>
          nameCollator.compare(nodes[a].displayName, nodes[b].displayName) ||
          idCollator.compare(nodes[a].nodeId, nodes[b].nodeId),
      )
      .forEach((node, position) => (rank[node] = position));
    const byRank = (a: number, b: number) => rank[a] - rank[b];

    const parentOf = new Array<number>(n).fill(-1);
    for (const position of treeEdges) {
      const [source, target] = ends[position];
      if (inCycle[source] || inCycle[target]) continue;
      if (parentOf[target] < 0 || rank[source] < rank[parentOf[target]]) parentOf[target] = source;
    }
    const treeChildren: number[][] = nodes.map(() => []);
    for (let i = 0; i < n; i += 1) if (parentOf[i] >= 0) treeChildren[parentOf[i]].push(i);
    for (const list of treeChildren) list.sort(byRank);
    const depth = new Array<number>(n).fill(0);
    for (const i of order) if (parentOf[i] >= 0) depth[i] = depth[parentOf[i]] + 1;

    // Instances of each type node (sources of type-definition references).
    const instances = new Map<number, number[]>();
    edges.forEach((edge, position) => {
      if (edge.kind !== "type-definition") return;
      const [source, target] = ends[position];
      let list = instances.get(target);
      if (!list) instances.set(target, (list = []));
      list.push(source);
    });

    const hostOf = new Array<number>(n).fill(-1);
    const attached: number[][] = nodes.map(() => []);
    const upward = (i: number) => (parentOf[i] >= 0 ? parentOf[i] : hostOf[i]);
    const lies = (node: number, below: number) => {
      for (let at = node, steps = 0; at >= 0 && steps <= n; at = upward(at), steps += 1) if (at === below) return true;
      return false;
    };
    const typeRoots = [...instances.keys()].filter((type) => parentOf[type] < 0).sort(byRank);
    for (const type of typeRoots) {
      const candidates = (instances.get(type) ?? []).slice().sort((a, b) => depth[b] - depth[a] || rank[a] - rank[b]);
      const host = candidates.find((candidate) => !lies(candidate, type));
      if (host === undefined) continue;
      hostOf[type] = host;
      attached[host].push(type);
    }
    for (const list of attached) list.sort(byRank);
    const roots = nodes.map((_, i) => i).filter((i) => parentOf[i] < 0 && hostOf[i] < 0).sort(byRank);

    // Breadth-first over the packing forest, then blocks bottom-up.
    const walk: number[] = roots.slice();
    for (let head = 0; head < walk.length; head += 1) walk.push(...treeChildren[walk[head]], ...attached[walk[head]]);
    const width = new Array<number>(n).fill(pitch);
    const height = new Array<number>(n).fill(0);
    const offset = new Array<number>(n).fill(0);
    const relative: Point[] = nodes.map(() => ({ x: 0, y: 0 }));

    function packRow(items: number[], limit: number, origin: Point): { width: number; height: number; firstRow: number[] } {
      let x = 0;
      let rowY = 0;
      let rowUnits = 0;
      let rowHeight = 0;
      let blockWidth = 0;
      let firstRow: number[] = [];
      let row = 0;
      for (const item of items) {
        const units = width[item] / pitch;
        if (rowUnits > 0 && rowUnits + units > limit) {
          rowY += rowHeight + space.vertical;
          x = 0;
          rowUnits = 0;
          rowHeight = 0;
          row += 1;
        }
        relative[item] = { x: origin.x + x, y: origin.y + rowY };
        if (row === 0) firstRow.push(item);
        x += width[item];
        rowUnits += units;
        rowHeight = Math.max(rowHeight, height[item]);
        blockWidth = Math.max(blockWidth, x);
      }
      if (items.length === 0) firstRow = [];
      return { width: blockWidth, height: items.length ? rowY + rowHeight : 0, firstRow };
    }

    for (let k = walk.length - 1; k >= 0; k -= 1) {
      const i = walk[k];
      const own = nodes[i].height;
      const below = own + space.vertical;
      const kids = packRow(treeChildren[i], rowLimit, { x: 0, y: below });
      if (kids.firstRow.length) {
        const lefts = kids.firstRow.map((child) => relative[child].x + offset[child]);
        offset[i] = (Math.min(...lefts) + Math.max(...lefts)) / 2;
      }
      let attachedX = Math.max(kids.width, pitch);
      let attachedHeight = 0;
      for (const type of attached[i]) {
        relative[type] = { x: attachedX, y: 0 };
        attachedX += width[type];
        attachedHeight = Math.max(attachedHeight, height[type]);
      }
      width[i] = attachedX;
      height[i] = Math.max(kids.firstRow.length ? below + kids.height : own, attachedHeight);
    }
    const rootUnits = roots.reduce((sum, root) => sum + width[root] / pitch, 0);
    packRow(roots, n <= 64 ? Math.max(rowLimit, rootUnits) : rowLimit, { x: space.padding, y: space.padding });

    const desired: Point[] = nodes.map(() => ({ x: 0, y: 0 }));
    const blockOrigin: Point[] = nodes.map(() => ({ x: 0, y: 0 }));
    const placement: number[] = [];
    const queue = roots.slice();
    for (const root of roots) blockOrigin[root] = relative[root];
    for (let head = 0; head < queue.length; head += 1) {
      const i = queue[head];
      placement.push(i);
      desired[i] = { x: blockOrigin[i].x + offset[i], y: blockOrigin[i].y };
      for (const next of [...treeChildren[i], ...attached[i]]) {
        blockOrigin[next] = { x: blockOrigin[i].x + relative[next].x, y: blockOrigin[i].y + relative[next].y };
        queue.push(next);
      }
    }
    const seen = new Set(placement);
    for (let i = 0; i < n; i += 1) if (!seen.has(i)) placement.push(i);
    placementOrder = placement;

    // A type node stands one column right of its instances, its subtree moved with it.
    for (const type of typeRoots) {
      const needed = Math.max(...(instances.get(type) ?? []).map((instance) => desired[instance].x + pitch));
      const shift = needed - desired[type].x;
      if (!(shift > 0)) continue;
      const stack = [type];
      const moved = new Set<number>();
      while (stack.length) {
        const at = stack.pop() as number;
        if (moved.has(at)) continue;
        moved.add(at);
        desired[at] = { x: desired[at].x + shift, y: desired[at].y };
        stack.push(...treeChildren[at], ...attached[at]);
      }
    }
    return desired;
  }

  let placementOrder: number[] = [];

  function solveAxis(
    input: LayoutInput,
    desired: number[],
    real: number[],
    pinned: number[],
    separations: Array<[number, number, number]>,
  ): number[] {
    const attempt = (withSeparations: boolean) => {
      const variables = desired.map((value) => new vpsc.Variable(value, 1));
      const constraints: { unsatisfiable: boolean }[] = [];
      const first = pinned[0];
      for (const other of pinned.slice(1)) {
        constraints.push(new vpsc.Constraint(variables[first], variables[other], real[other] - real[first], true));
      }
      if (withSeparations) {
        for (const [left, right, gap] of separations) {
          constraints.push(new vpsc.Constraint(variables[left], variables[right], gap));
        }
      }
      new vpsc.Solver(variables, constraints).solve();
      return { values: variables.map((variable) => variable.position()), ok: constraints.every((c) => !c.unsatisfiable) };
    };
    let solved = attempt(true);
    if (!solved.ok) solved = attempt(false);
    const values = solved.values;
    if (pinned.length) {
      const shift = real[pinned[0]] - values[pinned[0]];
      return values.map((value) => value + shift);
    }
    void input;
    return values;
  }

  function placeNodes(input: LayoutInput): Point[] {
    const nodes = input.nodes;
    const n = nodes.length;
    const space = spacing(input.titleOnly);
    const pitch = nodeWidth + space.horizontal;
    const rowLimit = Math.max(2, Math.ceil(Math.sqrt(n)));
    const desired = desiredPositions(input);
    const pinned = nodes.map((node, i) => (node.pinned ? i : -1)).filter((i) => i >= 0);
    if (pinned.length) {
      const first = pinned[0];
      const dx = nodes[first].x - desired[first].x;
      const dy = nodes[first].y - desired[first].y;
      for (const point of desired) {
        point.x += dx;
        point.y += dy;
      }
      for (const i of pinned) desired[i] = { x: nodes[i].x, y: nodes[i].y };
    }

    const index = new Map(nodes.map((node, position) => [node.nodeId, position]));
    const edges = validEdges(input, index);
    const inCycle = cycleMembers(input, index, edges);
    const xs: Array<[number, number, number]> = [];
    const ys: Array<[number, number, number]> = [];
    for (const edge of edges) {
      const source = index.get(edge.sourceNodeId) as number;
      const target = index.get(edge.targetNodeId) as number;
      if (nodes[source].pinned && nodes[target].pinned) continue;
      if (isHorizontal(edge)) {
        const sourceLeft = edge.kind === "type-definition" || desired[source].x <= desired[target].x;
        xs.push(sourceLeft ? [source, target, pitch] : [target, source, pitch]);
      } else if (edge.hierarchical && !inCycle[source] && !inCycle[target]) {
        ys.push([source, target, nodes[source].height + space.vertical]);
      }
    }
    const solvedX = solveAxis(input, desired.map((p) => p.x), nodes.map((node) => node.x), pinned, xs);
    const solvedY = solveAxis(input, desired.map((p) => p.y), nodes.map((node) => node.y), pinned, ys);

    const grid = new Grid();
    const result: Point[] = nodes.map((_, i) => ({ x: solvedX[i], y: solvedY[i] }));
    for (const i of pinned) {
      const box = { x: nodes[i].x, y: nodes[i].y, w: boxWidth, h: nodes[i].height + 8 };
      if (grid.colliding(box, 0).length) {
        throw new Error("Pinned nodes overlap. Move them apart or unpin one before arranging.");
      }
      grid.add(box);
      result[i] = { x: nodes[i].x, y: nodes[i].y };
    }
    for (const i of placementOrder) {
      if (nodes[i].pinned) continue;
      const box = { x: result[i].x, y: result[i].y, w: boxWidth, h: nodes[i].height + 8 };
      for (let tries = 1; ; tries += 1) {
        const colliding = grid.colliding(box, 4);
        if (!colliding.length) break;
        if (tries > 4 * n + 16) {
          throw new Error("Could not find a non-overlapping placement. The previous graph is preserved.");
        }
        if (tries % rowLimit === 0) {
          box.x = result[i].x;
          box.y = Math.max(box.y + space.vertical, ...colliding.map((other) => other.y + other.h + space.vertical));
        } else {
          box.x = Math.max(...colliding.map((other) => other.x)) + boxWidth + space.horizontal - 8;
        }
      }
      grid.add(box);
      result[i] = { x: box.x, y: box.y };
    }
    return result;
  }

  function cycleMembers(input: LayoutInput, index: Map<string, number>, edges: LayoutEdgeInput[]): boolean[] {
    const n = input.nodes.length;
    const children: number[][] = input.nodes.map(() => []);
    const remaining = new Array<number>(n).fill(0);
    for (const edge of edges) {
      if (!edge.hierarchical || isHorizontal(edge)) continue;
      const target = index.get(edge.targetNodeId) as number;
      children[index.get(edge.sourceNodeId) as number].push(target);
      remaining[target] += 1;
    }
    const queue: number[] = [];
    for (let i = 0; i < n; i += 1) if (remaining[i] === 0) queue.push(i);
    for (let head = 0; head < queue.length; head += 1) {
      for (const child of children[queue[head]]) if (--remaining[child] === 0) queue.push(child);
    }
    return remaining.map((count) => count > 0);
  }

  async function routeLayout(input: LayoutInput, positions: Point[], route: RouteFunction): Promise<LayoutResult> {
    const nodes = input.nodes;
    const index = new Map(nodes.map((node, position) => [node.nodeId, position]));
    const edges = validEdges(input, index);
    const request: RoutingRequest = {
      nodes: nodes.map((node, i) => ({ x: positions[i].x, y: positions[i].y, width: nodeWidth, height: node.height, ports: [] })),
      edges: [],
    };
    const grid = new Grid();
    nodes.forEach((node, i) => grid.add({ x: positions[i].x, y: positions[i].y, w: nodeWidth, h: node.height }));

    interface End {
      edge: number;
      node: number;
      other: number;
      type: "source" | "target";
      side: string;
      id: string;
      port?: LayoutPort;
      routerPort?: number;
    }
    const ends: End[] = [];
    edges.forEach((edge, position) => {
      const source = index.get(edge.sourceNodeId) as number;
      const target = index.get(edge.targetNodeId) as number;
      const [sourceSide, targetSide] = sides(edge, positions[source].x, positions[target].x);
      ends.push({ edge: position, node: source, other: target, type: "source", side: sourceSide, id: edge.id + ":source" });
      ends.push({ edge: position, node: target, other: source, type: "target", side: targetSide, id: edge.id + ":target" });
    });
    const groups = new Map<string, End[]>();
    for (const end of ends) {
      const key = end.node + ":" + end.side;
      let group = groups.get(key);
      if (!group) groups.set(key, (group = []));
      group.push(end);
    }
    let nextPort = 1;
    const portsOf: LayoutPort[][] = nodes.map(() => []);
    for (const group of groups.values()) {
      const vertical = group[0].side === "left" || group[0].side === "right";
      group.sort((a, b) => {
        const pa = positions[a.other];
        const pb = positions[b.other];
        const primary = vertical ? pa.y - pb.y : pa.x - pb.x;
        const secondary = vertical ? pa.x - pb.x : pa.y - pb.y;
        return primary || secondary || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
      });
      const node = group[0].node;
      const height = nodes[node].height;
      const k = group.length;
      const slots = Math.min(portsPerSide, k);
      const slotPorts = new Map<number, number>();
      group.forEach((end, i) => {
        const slot = Math.floor((i * slots) / k);
        const fraction = (slot + 1) / (slots + 1);
        const side = end.side;
        const x = side === "left" ? 0 : side === "right" ? nodeWidth : nodeWidth * fraction;
        const y = side === "top" ? 0 : side === "bottom" ? height : height * fraction;
        let routerPort = slotPorts.get(slot);
        if (routerPort === undefined) {
          routerPort = nextPort++;
          slotPorts.set(slot, routerPort);
          request.nodes[node].ports.push({ id: routerPort, x, y, direction: sideDirection[side] });
        }
        end.routerPort = routerPort;
        end.port = { id: end.id, type: end.type, x, y };
        portsOf[node].push(end.port);
      });
    }
    for (let i = 0; i < edges.length; i += 1) {
      const source = ends[2 * i];
      const target = ends[2 * i + 1];
      request.edges.push({
        source: source.node,
        target: target.node,
        sourcePort: source.routerPort as number,
        targetPort: target.routerPort as number,
      });
    }
    const routes = request.edges.length ? await route(request) : [];
    if (!Array.isArray(routes) || routes.length !== edges.length) throw new Error("Native routing lost references");

    const placeLabels = !input.hideReferenceLabels && nodes.length <= labelNodeLimit;
    const result: LayoutResult = { revision: input.revision, nodes: {}, routes: {} };
    nodes.forEach((node, i) => {
      result.nodes[node.nodeId] = { x: positions[i].x, y: positions[i].y, ports: portsOf[i] };
    });
    edges.forEach((edge, i) => {
      const points = routes[i].map((point) => ({ x: point.x, y: point.y }));
      let label: Point | undefined;
      if (edge.label && placeLabels) {
        const box = { w: edge.label.length * 7 + 16, h: 24 };
        const segments: Array<[Point, Point]> = [];
        for (let s = 1; s < points.length; s += 1) segments.push([points[s - 1], points[s]]);
        segments.sort(
          (a, b) =>
            Math.abs(b[1].x - b[0].x) + Math.abs(b[1].y - b[0].y) - (Math.abs(a[1].x - a[0].x) + Math.abs(a[1].y - a[0].y)),
        );
        for (const [from, to] of segments) {
          const middle = { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 };
          const candidate = { x: middle.x - box.w / 2, y: middle.y - box.h / 2, w: box.w, h: box.h };
          if (grid.colliding(candidate, 0).length === 0) {
            grid.add(candidate);
            label = middle;
            break;
          }
        }
      }
      result.routes[edge.id] = {
        sourceHandle: edge.id + ":source",
        targetHandle: edge.id + ":target",
        sections: [points],
        label,
        labelHidden: !label,
      };
    });
    return result;
  }

  function near(a: number, b: number): boolean {
    return Math.abs(a - b) <= tolerance;
  }

  function validateLayout(input: LayoutInput, layout: LayoutResult): void {
    const nodes = input.nodes;
    const boxes: Box[] = [];
    const boxOf = new Map<string, Box>();
    for (const node of nodes) {
      const placed = layout.nodes[node.nodeId];
      if (!placed) throw new Error("Layout lost nodes");
      if (!Number.isFinite(placed.x) || !Number.isFinite(placed.y)) throw new Error("Invalid node position");
      if (node.pinned && (!near(placed.x, node.x) || !near(placed.y, node.y))) throw new Error("Layout moved a pinned node");
      const box = { x: placed.x, y: placed.y, w: nodeWidth, h: node.height };
      boxes.push(box);
      boxOf.set(node.nodeId, box);
    }
    const sorted = boxes.slice().sort((a, b) => a.x - b.x);
    for (let i = 0; i < sorted.length; i += 1) {
      const a = sorted[i];
      for (let j = i + 1; j < sorted.length && sorted[j].x < a.x + a.w; j += 1) {
        const b = sorted[j];
        if (a.y < b.y + b.h && b.y < a.y + a.h) throw new Error("Layout contains overlapping nodes");
      }
    }
    const grid = new Grid();
    for (const box of boxes) grid.add(box);
    let checked = 0;
    for (const edge of input.edges) {
      const source = boxOf.get(edge.sourceNodeId);
      const target = boxOf.get(edge.targetNodeId);
      if (!source || !target || edge.sourceNodeId === edge.targetNodeId) continue;
      checked += 1;
      const route = layout.routes[edge.id];
      const points = route?.sections?.[0];
      const sourcePort = layout.nodes[edge.sourceNodeId].ports.find((port) => port.id === edge.id + ":source");
      const targetPort = layout.nodes[edge.targetNodeId].ports.find((port) => port.id === edge.id + ":target");
      if (!points || points.length < 2 || !sourcePort || !targetPort) throw new Error("Layout lost a reference route");
      const first = points[0];
      const last = points[points.length - 1];
      if (
        !near(first.x, source.x + sourcePort.x) ||
        !near(first.y, source.y + sourcePort.y) ||
        !near(last.x, target.x + targetPort.x) ||
        !near(last.y, target.y + targetPort.y)
      ) {
        throw new Error("Route is detached from its port");
      }
      for (let s = 1; s < points.length; s += 1) {
        const a = points[s - 1];
        const b = points[s];
        if (![a.x, a.y, b.x, b.y].every(Number.isFinite) || (!near(a.x, b.x) && !near(a.y, b.y))) {
          throw new Error("Invalid orthogonal route");
        }
        const span = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) };
        for (const box of grid.colliding(span, 0.02)) {
          if (box === source || box === target) continue;
          const crosses = near(a.x, b.x)
            ? a.x > box.x + tolerance && a.x < box.x + box.w - tolerance && span.y < box.y + box.h && span.y + span.h > box.y
            : a.y > box.y + tolerance && a.y < box.y + box.h - tolerance && span.x < box.x + box.w && span.x + span.w > box.x;
          if (crosses) throw new Error("Reference " + edge.id + " crosses a node");
        }
      }
    }
    if (Object.keys(layout.routes).length !== checked) throw new Error("Layout contains unexpected references");
  }

  async function layoutGraphSnapshot(input: LayoutInput, route: RouteFunction): Promise<LayoutResult> {
    if (!input.nodes.length) return { revision: input.revision, nodes: {}, routes: {} };
    const positions = placeNodes(input);
    const layout = await routeLayout(input, positions, route);
    validateLayout(input, layout);
    return layout;
  }

  function listen(scope: Parameters<LayoutCore["listen"]>[0]): void {
    let answer: ((routes: Point[][]) => void) | undefined;
    scope.onmessage = (event) => {
      const data = (event.data ?? {}) as { snapshot?: LayoutInput; routes?: Point[][] };
      if (data.routes && answer) {
        const deliver = answer;
        answer = undefined;
        deliver(data.routes);
        return;
      }
      if (!data.snapshot) return;
      const route: RouteFunction = (routing) =>
        new Promise((resolve) => {
          answer = resolve;
          scope.postMessage({ routing });
        });
      layoutGraphSnapshot(data.snapshot, route).then(
        (layout) => scope.postMessage({ layout }),
        (error: unknown) => scope.postMessage({ error: error instanceof Error ? error.message : String(error) }),
      );
    };
  }

  return { layoutGraphSnapshot, desiredPositions, validateLayout, listen };
}
