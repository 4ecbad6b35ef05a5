// A node added while the graph is open, then shown in the graph from the tree: its parent's card
// was read before the node existed, so the new card stands on its own and the layout places it
// where it finds room (for this name, left of Objects, under the tree if the view stayed). The
// view must follow it there: the card is drawn inside the canvas. Deleted from the tree, the node
// leaves the graph as it leaves the tree.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);
  await ui.click("tab", "Graph");
  await ui.find("toolbar", "Graph tools");
  await ui.waitFor(() => document.querySelector('article.xq-graph-card[aria-label="Objects"]'), "the Objects card");
  const treeItem = (name) => ui.all("treeitem", name)[0];

  await ui.treeMenu("Objects", "Add Node…");
  const dialog = await ui.find("dialog", "Add Node");
  await ui.waitFor(() => /SpecifiedAttributes/.test(dialog.textContent), "the node attributes");
  const field = await ui.type("BrowseName", "1:GraphProbe");
  await ui.waitFor(() => field.value === "1:GraphProbe", "the typed BrowseName in its field");
  field.blur();
  (await ui.waitFor(() => ui.all("button", "Add Node").find((button) => dialog.contains(button) && !button.disabled), "an enabled Add Node")).click();
  await ui.waitFor(() => ui.all("dialog", "Add Node").length === 0, "the Add Node dialog to close");

  await ui.treeMenu("GraphProbe", "Show in Graph");
  const card = await ui.waitFor(() => document.querySelector('article.xq-graph-card[aria-label="GraphProbe"]'),
    "the GraphProbe card drawn in the graph", ui.hangTimeout).catch((error) => {
    const placed = Array.from(document.querySelectorAll(".react-flow__minimap-node")).map((node) => `${node.getAttribute("x")},${node.getAttribute("y")}`);
    throw new Error(`${error.message}; the cards stand at ${placed.join(" ")} (minimap), the view is ${document.querySelector(".react-flow__viewport")?.style.transform}`);
  });
  await ui.waitFor(() => ui.all("progressbar", "Arranging").length === 0, "the arrangement to end");
  const view = () => document.querySelector(".react-flow__viewport")?.style.transform || "";
  await ui.steady(view, "the graph's view to settle");
  const canvas = document.querySelector(".react-flow").getBoundingClientRect();
  const box = card.getBoundingClientRect();
  if (box.left < canvas.left || box.right > canvas.right || box.top < canvas.top || box.bottom > canvas.bottom) {
    throw new Error(`the GraphProbe card (${Math.round(box.left)}..${Math.round(box.right)} × ${Math.round(box.top)}..${Math.round(box.bottom)}) lies outside the canvas (${Math.round(canvas.left)}..${Math.round(canvas.right)} × ${Math.round(canvas.top)}..${Math.round(canvas.bottom)})`);
  }

  await ui.treeMenu("GraphProbe", "Delete Node…");
  const remove = await ui.find("dialog", "Delete Node GraphProbe");
  (await ui.waitFor(() => ui.all("button", "Delete").find((button) => remove.contains(button) && !button.disabled), "an enabled Delete")).click();
  await ui.waitFor(() => !treeItem("GraphProbe"), "GraphProbe to leave the tree");
  await ui.waitFor(() => !document.querySelector('article.xq-graph-card[aria-label="GraphProbe"]'), "the GraphProbe card to leave the graph");
  return "a node added while the graph was open was shown in the graph, its card inside the canvas, and left the graph when deleted";
});
