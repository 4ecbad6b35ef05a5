// Connected to the simulation server, the Graph tab shows the graph pane with its tools (the
// workbench hands the pane its workspace), not the disconnected view, and a node of the tree
// shown in the graph from the tree's menu appears there as a card.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);

  await ui.click("tab", "Graph");
  await ui.find("toolbar", "Graph tools", 15000);
  for (const name of ["Arrange", "Reset", "Export"]) {
    await ui.waitFor(() => ui.all("button", new RegExp("^" + name)).length > 0, `the ${name} button`);
  }

  // With the Graph pane shown, the tree offers "Show in Graph" and the graph opens on that node.
  const row = await ui.waitFor(() => ui.all("treeitem", "DistillingSystem")[0], "DistillingSystem in the tree", 30000);
  const box = row.getBoundingClientRect();
  row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.x + 20, clientY: box.y + 5, button: 2 }));
  await ui.click("menuitem", "Show in Graph");
  await ui.waitFor(() => document.querySelector('article.xq-graph-card[aria-label="DistillingSystem"]'),
    "the DistillingSystem card in the graph", 30000);
  return "the graph pane shows its tools on a live connection and opens on a node shown from the tree";
});
