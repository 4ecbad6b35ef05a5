import { afterEach, describe, expect, it, vi } from "vitest";
import {
  compareAsciiNames,
  centredScrollTop,
  childrenFromReferences,
  createRootTree,
  findTreeNode,
  makeTreeNode,
  normalizeReference,
  pathToNode,
  treeKeyAction,
  treeWindow,
  visibleTreeRows,
  type ReferenceRecord,
  type TreeKey,
  type TreeNode,
} from "./address-space-tree";

function reference(nodeId: string, displayName: string, extra: Partial<ReferenceRecord> = {}): ReferenceRecord {
  return normalizeReference({
    nodeId,
    browseName: "2:" + displayName,
    browsePathElement: "2:" + displayName,
    displayName,
    referenceTypeId: "ns=0;i=35",
    typeDefinitionId: "ns=0;i=58",
    nodeClass: 1,
    isForward: true,
    isRemote: false,
    ...extra,
  });
}

function ids(nodes: readonly TreeNode[]): string[] {
  return nodes.map((node) => node.nodeId);
}

describe("normalizeReference", () => {
  it("puts node ids in display form and leaves absent ids absent", () => {
    expect(
      normalizeReference({ nodeId: "ns=0;i=2253", browseName: "0:Server", displayName: "Server", referenceTypeId: "ns=0;i=35", typeDefinitionId: "ns=0;i=2004", nodeClass: 1 }),
    ).toMatchObject({ nodeId: "i=2253", referenceTypeId: "i=35", typeDefinitionId: "i=2004", isForward: true, isRemote: false });
    const bare = normalizeReference({ nodeId: "ns=2;s=A" });
    expect(bare).not.toHaveProperty("referenceTypeId");
    expect(bare).not.toHaveProperty("typeDefinitionId");
    expect(normalizeReference(null)).toMatchObject({ nodeId: "", nodeClass: 0 });
  });
});

describe("childrenFromReferences", () => {
  it("keeps the first reference to a node and drops type definitions, remote and id-less targets", () => {
    const children = childrenFromReferences([
      reference("ns=2;s=Kettle", "Kettle", { referenceTypeId: "i=35" }),
      reference("ns=2;s=Kettle", "Kettle again", { referenceTypeId: "i=47" }),
      reference("i=61", "FolderType", { referenceTypeId: "ns=0;i=40" }),
      reference("svr=1;ns=2;s=Far", "Far", { isRemote: true }),
      reference("", "Nothing"),
      reference("ns=2;s=Pump", "Pump"),
    ]);
    expect(ids(children)).toEqual(["ns=2;s=Kettle", "ns=2;s=Pump"]);
    expect(children[0]).toMatchObject({ displayName: "Kettle", expanded: false, loaded: false, loading: false, children: [] });
  });

  it.each([
    ["digit runs compare as numbers", [["a", "Item 10"], ["b", "Item 2"], ["c", "Item 1"]], ["c", "b", "a"]],
    ["case and accents tie, then browse name decides", [["x", "alpha", "2:b"], ["y", "Alpha", "2:a"], ["z", "Álpha", "2:c"]], ["y", "x", "z"]],
    ["full ties fall back to the node id", [["n2", "Same", "1:S"], ["n1", "Same", "1:S"]], ["n1", "n2"]],
    ["an empty display name sorts by browse name", [["p", "", "Zeta"], ["q", "Beta", "Beta"]], ["q", "p"]],
  ])("%s", (_label, entries, expected) => {
    const references = entries.map(([nodeId, displayName, browseName]) =>
      reference(nodeId, displayName, browseName ? { browseName } : {}),
    );
    expect(ids(childrenFromReferences(references))).toEqual(expected);
  });
});

// The main window evaluates this module before its first screen, which sorts nothing: the
// page's first collator (the engine loading its collation data) must not be made then.
describe("the name collator", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.resetModules();
  });

  async function freshModule() {
    vi.resetModules();
    const Collator = Intl.Collator;
    const counted = function (...args: ConstructorParameters<typeof Collator>) {
      return new Collator(...args);
    } as typeof Collator;
    const made = vi.spyOn(Intl, "Collator").mockImplementation(counted);
    const onDemand = await import("../shared/on-demand");
    const before = onDemand.panePreloadList.length;
    const tree = await import("./address-space-tree");
    return { made, tree, preloads: onDemand.panePreloadList.slice(before) };
  }

  const accented = () => [reference("n1", "Émile"), reference("n2", "Zoë"), reference("n3", "Ådne")];

  it("is made by the first sort that needs it, once", async () => {
    const { made, tree } = await freshModule();
    expect(made).not.toHaveBeenCalled();
    expect(ids(tree.childrenFromReferences(accented()))).toEqual(["n3", "n1", "n2"]);
    tree.childrenFromReferences(accented());
    expect(made).toHaveBeenCalledTimes(1);
  });

  it("is made by the idle preload, and a later sort uses that one", async () => {
    const { made, tree, preloads } = await freshModule();
    expect(preloads).toHaveLength(1);
    await preloads[0]();
    expect(made).toHaveBeenCalledTimes(1);
    expect(ids(tree.childrenFromReferences(accented()))).toEqual(["n3", "n1", "n2"]);
    expect(made).toHaveBeenCalledTimes(1);
  });
});

describe("compareAsciiNames", () => {
  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  // A fixed sequence of names of letters and digits, with the runs servers use (zero-padded
  // counters, mixed case).
  let seed = 7;
  const next = (limit: number) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % limit;
  };
  const alphabet = "aAbBzZyY0123456789";
  const generated = Array.from({ length: 300 }, () => Array.from({ length: 1 + next(8) }, () => alphabet[next(alphabet.length)]).join(""));
  const names = ["Child00009", "Child00010", "Child9", "child10", "Item", "Item1", "Item01", "Item1a", "Itema", "1", "01", "001x", "10", "9", "Z", "a", "", ...generated];

  it("orders names of letters and digits as the collator does", () => {
    const disagreements = names.flatMap((a) =>
      names.filter((b) => compareAsciiNames(a, b) !== Math.sign(collator.compare(a, b))).map((b) => `${a} / ${b}`),
    );
    expect(disagreements).toEqual([]);
  });

  // Other characters anywhere: the short way answers as the collator does, or leaves it to it.
  const others = ["1:Child", "1:Child2", "Child 1", "Child_1", "Kessel-2", "Größe", "Grosse", "Gröe", "a\u0301b", "ab", "a1\u0662", "a12", "a\u0661", "Child\u00a0", "Ｃhild"];
  it("answers for other characters only as the collator does", () => {
    const wrong = [...others, ...names.slice(0, 20)].flatMap((a) =>
      others
        .filter((b) => {
          const quick = compareAsciiNames(a, b);
          return quick !== undefined && quick !== Math.sign(collator.compare(a, b));
        })
        .map((b) => `${a} / ${b}`),
    );
    expect(wrong).toEqual([]);
    expect(compareAsciiNames("Child 1", "Child 2")).toBeUndefined();
    expect(compareAsciiNames("a12", "a1\u0662")).toBeUndefined();
  });
});

describe("tree search and rows", () => {
  // Root > Objects > (Kettle > Temperature, Shared), Types > Shared: the same node on two paths.
  function fixture(): TreeNode {
    const root = createRootTree();
    const objects = root.children[0];
    const types = root.children[1];
    objects.children = childrenFromReferences([reference("ns=2;s=Kettle", "Kettle"), reference("ns=2;s=Shared", "Shared")]);
    objects.expanded = objects.loaded = true;
    objects.children[0].children = childrenFromReferences([reference("ns=2;s=Temp", "Temperature")]);
    types.children = childrenFromReferences([reference("ns=2;s=Shared", "Shared")]);
    types.expanded = types.loaded = true;
    return root;
  }

  it("starts from Root with Objects, Types and Views", () => {
    const rows = visibleTreeRows(createRootTree());
    expect(rows.map((row) => [row.node.browseName, row.depth])).toEqual([["0:Root", 0], ["0:Objects", 1], ["0:Types", 1], ["0:Views", 1]]);
    expect(rows[0].node).toMatchObject({ nodeId: "i=84", expanded: true, loaded: true, typeDefinitionId: "i=61" });
    const collapsed = createRootTree();
    collapsed.expanded = false;
    expect(visibleTreeRows(collapsed)).toHaveLength(1);
  });

  it("lists expanded subtrees in display order with keys unique per path", () => {
    const root = fixture();
    const rows = visibleTreeRows(root);
    expect(rows.map((row) => row.node.displayName)).toEqual(["Root", "Objects", "Kettle", "Shared", "Types", "Shared", "Views"]);
    expect(new Set(rows.map((row) => row.rowKey)).size).toBe(rows.length);
    expect(rows[2].rowKey).toBe("4:i=84/4:i=85/13:ns=2;s=Kettle");
    root.children[0].children[0].expanded = true;
    expect(visibleTreeRows(root).map((row) => [row.node.displayName, row.depth])).toContainEqual(["Temperature", 3]);
  });

  it("finds the first node with an id depth-first, collapsed or not", () => {
    const root = fixture();
    expect(pathToNode(root, "ns=2;s=Temp")?.map((node) => node.displayName)).toEqual(["Root", "Objects", "Kettle", "Temperature"]);
    expect(pathToNode(root, "ns=2;s=Shared")?.[1].nodeId).toBe("i=85");
    expect(findTreeNode(root, "i=87")?.displayName).toBe("Views");
    expect(findTreeNode(root, "ns=9;s=Missing")).toBeUndefined();
  });

  it("flattens a folder of ten thousand children", () => {
    const root = createRootTree();
    const objects = root.children[0];
    const references = Array.from({ length: 10_000 }, (_, index) => reference("ns=2;i=" + index, "Child " + index));
    objects.children = childrenFromReferences(references);
    objects.expanded = true;
    const rows = visibleTreeRows(root);
    expect(rows).toHaveLength(10_004);
    expect(rows[2].node.displayName).toBe("Child 0");
    expect(rows[10_001].node.displayName).toBe("Child 9999");
  });

  it("keeps expanded and loaded when a node is rebuilt", () => {
    const previous = makeTreeNode(reference("ns=2;s=A", "A"));
    previous.expanded = previous.loaded = previous.loading = true;
    expect(makeTreeNode(reference("ns=2;s=A", "A2"), previous)).toMatchObject({ displayName: "A2", expanded: true, loaded: true, loading: false, children: [] });
  });
});

describe("treeWindow", () => {
  it.each([
    ["a short list is drawn whole", 300, 5000, 280, false, { start: 0, end: 300 }],
    ["the top of a long list", 10_000, 0, 280, true, { start: 0, end: 30 }],
    ["scrolled into the middle", 10_000, 2800, 280, true, { start: 90, end: 120 }],
    ["the end is bounded by the row count", 1000, 28 * 995, 280, true, { start: 985, end: 1000 }],
    ["a view not yet measured", 1000, 0, 0, true, { start: 0, end: 20 }],
  ])("%s", (_label, count, scrollTop, height, windowed, expected) => {
    expect(treeWindow(count, scrollTop, height, windowed)).toEqual(expected);
  });

  it("centres a row and never scrolls above the top", () => {
    expect(centredScrollTop(100, 280)).toBe(2800 - 126);
    expect(centredScrollTop(1, 280)).toBe(0);
  });
});

describe("treeKeyAction", () => {
  const root = createRootTree();
  root.children[0].expanded = true;
  root.children[0].children = childrenFromReferences([reference("ns=2;s=K", "Kettle")]);
  const rows = visibleTreeRows(root); // Root, Objects (open), Kettle, Types, Views

  it.each<[string, number, TreeKey, ReturnType<typeof treeKeyAction>]>([
    ["Down moves to the next row", 1, "ArrowDown", { kind: "focus", index: 2 }],
    ["Down on the last row stays", 4, "ArrowDown", { kind: "none" }],
    ["Up on the first row stays", 0, "ArrowUp", { kind: "none" }],
    ["Right expands a collapsed row", 2, "ArrowRight", { kind: "toggle", index: 2 }],
    ["Right on an open row moves down", 1, "ArrowRight", { kind: "focus", index: 2 }],
    ["Left collapses an open row", 1, "ArrowLeft", { kind: "toggle", index: 1 }],
    ["Left on a collapsed child moves to its parent", 2, "ArrowLeft", { kind: "focus", index: 1 }],
    ["Left on a collapsed sibling skips the open subtree above", 3, "ArrowLeft", { kind: "focus", index: 0 }],
    ["no focused row focuses the first", -1, "ArrowDown", { kind: "focus", index: 0 }],
  ])("%s", (_label, index, key, expected) => {
    expect(treeKeyAction(rows, index, key)).toEqual(expected);
  });
});
