// A node dragged with the real pointer from the main window's tree onto the detached Data
// Changes window becomes a monitored item there: the runner presses on the Temperature row,
// moves across the windows and lets go over the window's empty items table; the main window,
// which runs the window's actions, then lists the item with values.
const mark = (name) => xqUi.step(name);
xqUi.run((ui) => dropOnDetached(ui));

async function dropOnDetached(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);

  const treeItem = (name) => ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`);
  const expand = async (name) => {
    const item = await treeItem(name);
    if (item.getAttribute("aria-expanded") !== "true") item.querySelector(".xq-tree-toggle").click();
    await ui.waitFor(() => ui.all("treeitem", name)[0]?.getAttribute("aria-expanded") === "true", `${name} expanded`);
  };
  mark("expanding the tree");
  await expand("DistillingSystem");
  await expand("Kettle");
  const temperature = await treeItem("Temperature");
  temperature.scrollIntoView({ block: "nearest" });

  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems");
  await ui.waitFor(() => items.textContent.includes("Drag node here"), "the empty table's hint");
  await ui.click("button", "Open DataChanges in a separate window");

  mark("dragging Temperature onto the Data Changes window");
  // The row's label, not its toggle or the call button, is where the press starts a drag.
  const label = temperature.querySelector(".xq-tree-label") || temperature;
  const box = label.getBoundingClientRect();
  let dragged = null;
  const seeDrag = (event) => (dragged = event.dataTransfer && Array.from(event.dataTransfer.types));
  document.addEventListener("dragstart", seeDrag, { once: true });
  ui.request(`drag-${Math.round(box.x + Math.min(box.width / 2, 40))}-${Math.round(box.y + box.height / 2)}`);
  await ui.waitFor(() => dragged, "the drag to start in the tree");
  if (!dragged.includes("application/x-xq-address-space-node") || !dragged.includes("text/plain")) {
    throw new Error("the tree's drag carried " + dragged.join(", "));
  }

  mark("waiting for the item the Data Changes window added");
  const row = await ui.waitFor(
    () => Array.from(items.querySelectorAll('[role="row"]')).find((entry) => entry.textContent.includes("Temperature")),
    "the Temperature row");
  const valueOf = () => row.querySelector('[data-field="value"][role="gridcell"]')?.textContent.trim() || "";
  await ui.waitFor(() => valueOf() && valueOf() !== "—", "a first value");
  ui.request("screenshot-dropped");
  return `the Data Changes window took Temperature from the tree and monitors it at ${valueOf()}`;
}
