// Layout faults that screenshots showed: a method row of the address-space tree keeps its call
// button inside a narrow tree column however deep the row sits, the DataChange items table
// shows its "Subscription" title whole at the default width, and the Events pane's half-width
// Subscriptions section shows its buttons and two whole rows of subscriptions, none under its
// scrollbar, at 1180 × 760 and 860 × 560, the event history keeping the larger part below;
// at 860 × 560 a node shortcut's Remove button shows without scrolling the table sideways.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);
  const system = await ui.waitFor(() => ui.all("treeitem", "DistillingSystem")[0], "DistillingSystem in the tree");
  if (system.getAttribute("aria-expanded") !== "true") system.querySelector(".xq-tree-toggle").click();
  const call = await ui.find("button", "Call Start");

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
  const items = await ui.find("region", "DataChange MonitoredItems");
  const header = await ui.waitFor(
    () => Array.from(items.querySelectorAll('[role="columnheader"]')).find((cell) => cell.textContent.trim() === "Subscription"),
    "the Subscription column");
  const title = header.querySelector(".MuiDataGrid-columnHeaderTitle") || header;
  if (title.scrollWidth > title.clientWidth) {
    throw new Error(`the Subscription title needs ${title.scrollWidth} px and has ${title.clientWidth} px`);
  }

  // A subscription to list, as the Add subscription dialog would make it.
  const act = (payload) => window.__xqWorkspaceReceive(JSON.stringify({ kind: "action", payload, workspace: "monitoring" }));
  act({ type: "addSubscription", settings: { publishingInterval: 500 } });
  await ui.click("tab", "Events");
  const section = await ui.find("region", "Subscriptions");
  const subscriptionRow = (index) => section.querySelector(`[role="row"][data-rowindex="${index}"]`);
  await ui.waitFor(() => subscriptionRow(0), "the subscription's row");
  act({ type: "addSubscription", settings: { publishingInterval: 1000 } });
  await ui.waitFor(() => subscriptionRow(1), "the second subscription's row");
  for (const [width, height] of [[1180, 760], [860, 560]]) {
    ui.request(`resize-${width}-${height}`);
    await ui.waitFor(() => window.innerWidth === width && window.innerHeight === height, `the window at ${width} × ${height}`);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    // What shows of the section is what its scrolling column shows.
    let view = section.parentElement;
    while (view && getComputedStyle(view).overflowY === "visible") view = view.parentElement;
    const shown = view.getBoundingClientRect();
    const inside = (box) => box.top >= shown.top - 0.5 && box.bottom <= shown.bottom + 0.5 && box.left >= shown.left - 0.5 && box.right <= shown.right + 0.5;
    for (const name of ["Add subscription", "Modify subscription", "Remove subscription"]) {
      const button = ui.all("button", name).find((element) => section.contains(element));
      if (!button || !inside(button.getBoundingClientRect())) throw new Error(`at ${width} × ${height} the ${name} button is not inside the Subscriptions section's view`);
    }
    // Two whole rows, neither under the table's own horizontal scrollbar.
    const bar = section.querySelector(".MuiDataGrid-scrollbar--horizontal");
    const barTop = bar && ui.shown(bar) ? bar.getBoundingClientRect().top : Infinity;
    for (const index of [0, 1]) {
      const row = subscriptionRow(index).getBoundingClientRect();
      if (view.scrollTop !== 0 || row.bottom > Math.min(shown.bottom, barTop) + 0.5) {
        throw new Error(`at ${width} × ${height} subscription row ${index + 1} ends at ${Math.round(row.bottom)}, below the section's view at ${Math.round(shown.bottom)} or its scrollbar at ${Math.round(barTop)} (scrolled ${view.scrollTop})`);
      }
    }
    // The history below keeps the larger part of the pane.
    const history = ui.region("Event History");
    if (!history || history.getBoundingClientRect().height < shown.height) {
      throw new Error(`at ${width} × ${height} the event history is ${Math.round(history?.getBoundingClientRect().height ?? 0)} px high beside ${Math.round(shown.height)} px of subscriptions`);
    }
  }

  // Still at 860 × 560: a shortcut in the Explore pane, its Remove button in the table's view.
  await ui.click("tab", "Explore");
  await ui.expand("Kettle");
  const temperature = await ui.waitFor(() => ui.all("treeitem", "Temperature")[0], "Temperature in the tree");
  const shortcuts = await ui.find("region", "Node Shortcuts");
  await ui.dragAndDrop(temperature.querySelector(".xq-tree-label") || temperature, shortcuts);
  const remove = await ui.find("button", "Remove Temperature shortcut");
  const scroller = shortcuts.querySelector(".MuiDataGrid-virtualScroller");
  const table = scroller.getBoundingClientRect();
  const box = remove.getBoundingClientRect();
  if (scroller.scrollLeft !== 0 || box.left < table.left || box.right > table.left + scroller.clientWidth + 0.5) {
    throw new Error(`at 860 × 560 the shortcut's Remove button spans ${Math.round(box.left)}..${Math.round(box.right)} in a table showing ${Math.round(table.left)}..${Math.round(table.left + scroller.clientWidth)}`);
  }
  return "the call button stays in a narrow tree column, the Subscription title shows whole, the Events pane shows two subscription rows under its buttons, and a shortcut's Remove button shows at 860 × 560";
});
