// Layout faults that screenshots showed: a method row of the address-space tree keeps its call
// button inside a narrow tree column however deep the row sits, and the DataChange items table
// shows its "Subscription" title whole at the default width.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);
  const system = await ui.waitFor(() => ui.all("treeitem", "DistillingSystem")[0], "DistillingSystem in the tree", 30000);
  if (system.getAttribute("aria-expanded") !== "true") system.querySelector(".xq-tree-toggle").click();
  const call = await ui.find("button", "Call Start", 30000);

  // The narrowest tree column, and the Start row indented as a row six levels down.
  const splitter = await ui.find("separator", "Resize Address Space pane");
  splitter.focus();
  for (let step = 0; step < 60; step += 1) splitter.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
  const tree = document.querySelector(".xq-tree");
  await ui.waitFor(() => tree.getBoundingClientRect().width <= 161, "the narrowest tree column");
  const row = call.closest('[role="treeitem"]');
  row.style.paddingLeft = "110px";
  await ui.sleep(100);
  const button = call.getBoundingClientRect();
  const column = tree.getBoundingClientRect();
  const visibleRight = column.left + tree.clientWidth;
  if (button.left < column.left || button.right > visibleRight + 0.5) {
    throw new Error(`the call button spans ${Math.round(button.left)}..${Math.round(button.right)} in a column of ${Math.round(column.left)}..${Math.round(visibleRight)}`);
  }
  const hit = document.elementFromPoint(button.left + button.width / 2, button.top + button.height / 2);
  if (!call.contains(hit)) throw new Error("the call button is covered where it shows");
  row.style.paddingLeft = "";
  splitter.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true }));

  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems", 15000);
  const header = await ui.waitFor(
    () => Array.from(items.querySelectorAll('[role="columnheader"]')).find((cell) => cell.textContent.trim() === "Subscription"),
    "the Subscription column", 10000);
  const title = header.querySelector(".MuiDataGrid-columnHeaderTitle") || header;
  if (title.scrollWidth > title.clientWidth) {
    throw new Error(`the Subscription title needs ${title.scrollWidth} px and has ${title.clientWidth} px`);
  }
  return "the call button stays in a narrow tree column and the Subscription title shows whole";
});
