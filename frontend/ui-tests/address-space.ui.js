// Connected to the simulation server, the tree shows the address space: Objects holds the
// distillery's system, and choosing a node shows its details.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);

  const system = await ui.waitFor(
    () => ui.all("treeitem").find((item) => /DistillingSystem/.test(item.textContent)), "DistillingSystem in the tree");
  system.click();
  await ui.waitForText("DistillingSystem");
  return "the tree shows Objects and the distillery";
});
