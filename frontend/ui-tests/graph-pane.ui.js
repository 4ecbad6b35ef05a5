// Connected to the simulation server, the Graph tab shows the graph pane with its tools (the
// workbench hands the pane its workspace), not the disconnected view, and a node of the tree
// shown in the graph from the tree's menu appears there as a card. At 860 × 560 the toolbar keeps
// its tools on one line, and "Fit View" puts
// every card below the toolbar and out from under the minimap; fitted again after an unfold,
// every card the unfold drew keeps its edge, and the cards zoomed out that far show titles only.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);

  await ui.click("tab", "Graph");
  await ui.find("toolbar", "Graph tools");
  for (const name of ["Arrange", "Reset", "Export"]) {
    await ui.waitFor(() => ui.all("button", new RegExp("^" + name)).length > 0, `the ${name} button`);
  }

  // With the Graph pane shown, the tree offers "Show in Graph" and the graph opens on that node.
  const row = await ui.waitFor(() => ui.all("treeitem", "DistillingSystem")[0], "DistillingSystem in the tree");
  const box = row.getBoundingClientRect();
  row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.x + 20, clientY: box.y + 5, button: 2 }));
  await ui.click("menuitem", "Show in Graph");
  await ui.waitFor(() => document.querySelector('article.xq-graph-card[aria-label="DistillingSystem"]'),
    "the DistillingSystem card in the graph");

  // Two more cards below DistillingSystem, the right one where a fit would put it under the
  // minimap at the smallest window.
  if (row.getAttribute("aria-expanded") !== "true") row.querySelector(".xq-tree-toggle").click();
  for (const name of ["Kettle", "Actuators"]) {
    const child = await ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`);
    const at = child.getBoundingClientRect();
    child.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: at.x + 20, clientY: at.y + 5, button: 2 }));
    await ui.click("menuitem", "Show in Graph");
    await ui.waitFor(() => document.querySelector(`article.xq-graph-card[aria-label="${name}"]`), `the ${name} card in the graph`);
  }
  ui.request("resize-860-560");
  await ui.waitFor(() => window.innerWidth === 860 && window.innerHeight === 560, "the window at 860 × 560");
  const view = () => document.querySelector(".react-flow__viewport")?.style.transform || "";
  const settled = () => ui.steady(view, "the graph's view to settle");
  // A card grows when its references arrive and moves when an arrangement places it: the view
  // and every card's place and size are judged once nothing loads, unfolds or arranges.
  const layout = () => view() + [...document.querySelectorAll(".react-flow__node")]
    .map((node) => `${node.getAttribute("data-id")}@${node.style.transform}:${node.offsetWidth}x${node.offsetHeight}`).join(";");
  const busy = () => {
    const toolbarText = document.querySelector('[role="toolbar"][aria-label="Graph tools"]')?.textContent ?? "";
    return /Unfolding/.test(toolbarText) || ui.all("progressbar", "Arranging").length > 0 || document.querySelector('article.xq-graph-card[aria-busy="true"]') !== null;
  };
  const atRest = async (what) => {
    let last;
    await ui.waitFor(async () => {
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const now = busy() ? undefined : layout();
      const same = now !== undefined && now === last;
      last = now;
      return same;
    }, what);
  };
  await settled();
  // At this size the toolbar's tools still sit on one line, each with its name.
  const tools = document.querySelector('[role="toolbar"][aria-label="Graph tools"]');
  const controls = [...tools.querySelectorAll("button, label")];
  const names = controls.map((control) => ui.accessibleName(control) || control.textContent.trim());
  for (const name of ["Arrange", "Reset", "Title only", "Reference labels", "Legend", "Export"]) {
    if (!names.includes(name)) throw new Error(`at 860 × 560 the graph toolbar has no control named ${name} (${names.join(", ")})`);
  }
  const middles = controls.map((control) => { const at = control.getBoundingClientRect(); return at.top + at.height / 2; });
  if (Math.max(...middles) - Math.min(...middles) > 4) {
    throw new Error(`at 860 × 560 the graph toolbar wraps: ${controls.map((control, index) => `${names[index]} at ${Math.round(middles[index])}`).join(", ")}`);
  }
  // References still arriving or an arrangement still running move the cards after the fit.
  await atRest("the three cards loaded and arranged");
  await ui.click("button", "Fit View");
  await atRest("the fitted view");
  const toolbar = document.querySelector('[role="toolbar"][aria-label="Graph tools"]').getBoundingClientRect();
  const minimap = document.querySelector(".react-flow__minimap").getBoundingClientRect();
  for (const card of document.querySelectorAll("article.xq-graph-card")) {
    const box = card.getBoundingClientRect();
    const name = card.getAttribute("aria-label");
    if (box.top < toolbar.bottom) throw new Error(`after Fit View the ${name} card's title is under the toolbar (${Math.round(box.top)} < ${Math.round(toolbar.bottom)})`);
    if (box.right > minimap.left && box.bottom > minimap.top && box.left < minimap.right && box.top < minimap.bottom) {
      throw new Error(`after Fit View the ${name} card (${Math.round(box.left)}..${Math.round(box.right)} × ${Math.round(box.top)}..${Math.round(box.bottom)}) lies under the minimap at ${Math.round(minimap.left)} × ${Math.round(minimap.top)}`);
    }
  }

  // BaseObjectType's subtypes make the graph wider than the smallest zoom fits into this
  // window; a node shown from the tree then still comes into view, and at a size that reads.
  // The tree draws only the rows in its view: a row scrolled there is drawn again.
  const reveal = async (name) => {
    const item = await ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`);
    item.scrollIntoView({ block: "center" });
    await ui.steady(() => JSON.stringify(ui.all("treeitem", name)[0]?.getBoundingClientRect()), `${name} scrolled into the tree's view`);
    return ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`);
  };
  const openRow = async (name) => {
    const item = await reveal(name);
    if (item.getAttribute("aria-expanded") !== "true") await ui.expand(name);
  };
  const showInGraph = async (name) => {
    const item = await reveal(name);
    const at = item.getBoundingClientRect();
    item.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: at.x + 20, clientY: at.y + 5, button: 2 }));
    await ui.click("menuitem", "Show in Graph");
  };
  const card = (name) => document.querySelector(`article.xq-graph-card[aria-label="${name}"]`);
  await openRow("Types");
  await openRow("ObjectTypes");
  await showInGraph("BaseObjectType");
  // Focused, as from the keyboard, the card draws its rows at any zoom.
  (await ui.waitFor(() => card("BaseObjectType")?.closest(".react-flow__node"), "the BaseObjectType card in the graph")).focus();
  const subtypes = await ui.waitFor(() => card("BaseObjectType")?.querySelector('button[aria-label="Expand all hierarchical references"]'),
    "the subtypes of BaseObjectType on its card");
  const before = new Set([...document.querySelectorAll(".react-flow__node")].map((node) => node.getAttribute("data-id")));
  subtypes.click();
  await atRest("BaseObjectType's subtypes in the graph");
  await openRow("DataTypes");
  await openRow("BaseDataType");
  await showInGraph("Structure");
  await ui.waitFor(() => card("Structure"), "the Structure card drawn in the graph");
  await atRest("the view on Structure");
  const canvas = document.querySelector(".react-flow").getBoundingClientRect();
  const shown = card("Structure").getBoundingClientRect();
  const cards = document.querySelectorAll(".react-flow__minimap .react-flow__minimap-node").length;
  if (shown.left < canvas.left || shown.right > canvas.right || shown.top < toolbar.bottom || shown.bottom > canvas.bottom) {
    throw new Error(`among ${cards} cards the Structure card (${Math.round(shown.left)}..${Math.round(shown.right)} × ${Math.round(shown.top)}..${Math.round(shown.bottom)}) lies outside the canvas below the toolbar (${Math.round(canvas.left)}..${Math.round(canvas.right)} × ${Math.round(toolbar.bottom)}..${Math.round(canvas.bottom)})`);
  }
  const structureId = card("Structure").closest(".react-flow__node")?.getAttribute("data-id");
  if (shown.width < 200) throw new Error(`among ${cards} cards the Structure card is drawn ${Math.round(shown.width)} px wide, too small to read`);
  const drawnStyle = (element) => element && getComputedStyle(element).display !== "none";
  const compartment = await ui.waitFor(() => card("Structure").querySelector(".xq-graph-compartment"), "the Structure card's references");
  if (!drawnStyle(compartment)) throw new Error("the Structure card shown at its own size does not draw its references");
  // Fitted, every card the unfold drew came with its reference's edge: a card first drawn as a
  // plain box once lost its handles, and with them every edge of the card.
  await ui.click("button", "Fit View");
  await atRest("the fitted view over every card");
  const drawn = [...document.querySelectorAll(".react-flow__node")].map((node) => node.getAttribute("data-id"));
  const edgeEnds = new Set([...document.querySelectorAll(".react-flow__edge")].flatMap((edge) => (edge.getAttribute("data-id") ?? "").split("|").slice(1)));
  const unfolded = drawn.filter((id) => !before.has(id) && id !== structureId);
  if (unfolded.length === 0) throw new Error("none of BaseObjectType's subtypes is drawn in the fitted view");
  const bare = unfolded.filter((id) => !edgeEnds.has(id));
  if (bare.length > 0) throw new Error(`${bare.length} of ${unfolded.length} cards the unfold drew have no edge, among them ${bare.slice(0, 3).join(", ")}`);

  // Zoomed out that far, the cards draw no references and the edges no labels; an edge is still
  // hit beside its line, and a click there selects it and shows its label. The cards the fit
  // brought into view make no references at all (they come as plain boxes, with their edges).
  const bodies = [...document.querySelectorAll(".xq-graph-compartment")];
  if (bodies.some(drawnStyle)) throw new Error(`the fitted view over every card draws ${bodies.filter(drawnStyle).length} of ${bodies.length} cards' references`);
  // Zoomed out that far an edge makes no label unless selected; one it still has is not drawn.
  const labels = [...document.querySelectorAll(".xq-graph-edge-label")];
  if (labels.some(drawnStyle)) throw new Error(`the fitted view over every card draws ${labels.filter(drawnStyle).length} of ${labels.length} edge labels`);
  // The page's point of a point of the canvas, through the view's transform.
  const viewport = document.querySelector(".react-flow__viewport");
  const [, tx, ty, zoom] = viewport.style.transform.match(/translate\(([-\d.]+)px, ?([-\d.]+)px\) scale\(([\d.]+)\)/).map(Number);
  const origin = viewport.parentElement.getBoundingClientRect();
  const hit = [...document.querySelectorAll(".react-flow__edge")].map((edge) => {
    const line = edge.querySelector(".react-flow__edge-path");
    // Six units aside of the middle of its line: off the drawn line, within the band a
    // pointer takes the edge in.
    const half = line.getTotalLength() / 2;
    const [a, b] = [line.getPointAtLength(half - 1), line.getPointAtLength(half + 1)];
    const length = Math.hypot(b.x - a.x, b.y - a.y) || 1;
    const point = { x: (a.x + b.x) / 2 - ((b.y - a.y) / length) * 6, y: (a.y + b.y) / 2 + ((b.x - a.x) / length) * 6 };
    const middle = { x: origin.left + tx + point.x * zoom, y: origin.top + ty + point.y * zoom };
    const found = document.elementFromPoint(middle.x, middle.y);
    return found?.closest(".react-flow__edge") === edge ? { edge, found, middle } : undefined;
  }).find((entry) => entry && entry.edge.querySelector(".react-flow__edge-path").getTotalLength() > 40);
  if (!hit) throw new Error("no edge of the fitted view is hit beside the middle of its line");
  const edgeId = hit.edge.getAttribute("data-id");
  hit.found.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, clientX: hit.middle.x, clientY: hit.middle.y }));
  await ui.waitFor(() => document.querySelector(`.react-flow__edge.selected[data-id="${CSS.escape(edgeId)}"]`), "the clicked edge selected");
  await ui.waitFor(() => [...document.querySelectorAll(".xq-graph-edge-label")].filter(drawnStyle).length === 1,
    "the selected edge's label alone drawn");
  return "the graph pane shows its tools on a live connection, opens on nodes shown from the tree, fits them clear of its toolbar and minimap, brings a node shown in a graph too large to fit into view, draws the edges of every unfolded card, and zoomed out leaves references and labels undrawn but its edges clickable";
});
