// Data-change monitoring against the simulation server: dragging the kettle's Temperature onto
// the empty items table creates the default subscription (500 ms) and a row whose value
// changes; the Data Change window opens; a shortcut of Temperature waits, then shows values, a
// sparkline and a time with milliseconds; removing the item stops the shortcut's monitoring.
// A failure, and the program's limit on a script, name the step the script was in.
const mark = (name) => xqUi.step(name);
xqUi.run((ui) => monitoring(ui));

async function monitoring(ui) {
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

  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems");
  await ui.waitFor(() => items.textContent.includes("Drag node here"), "the empty table's hint");
  mark("dropping Temperature");
  await ui.dragAndDrop(temperature, items);

  const row = await ui.waitFor(
    () => Array.from(items.querySelectorAll('[role="row"]')).find((entry) => entry.textContent.includes("Temperature")),
    "the Temperature row");
  const subscriptions = await ui.find("region", "Subscriptions");
  await ui.waitFor(() => /500/.test(subscriptions.querySelector('[data-field="publishingInterval"][role="gridcell"]')?.textContent || ""),
    "the default subscription at 500 ms");
  const valueOf = () => {
    const current = Array.from(items.querySelectorAll('[role="row"]')).find((entry) => entry.textContent.includes("Temperature"));
    return current?.querySelector('[data-field="value"][role="gridcell"]')?.textContent.trim() || "";
  };
  mark("waiting for values");
  const first = await ui.waitFor(() => (valueOf() && valueOf() !== "—" ? valueOf() : null), "a first value");
  // The kettle fills with wash at room temperature for some twenty seconds, then heats.
  mark("waiting for a changed temperature after " + first);
  await ui.waitFor(() => valueOf() !== first, `a temperature other than ${first}`);
  if (!row.isConnected) throw new Error("the row was rebuilt instead of updated");

  mark("removing the item");
  // Removing the item empties the table again.
  row.querySelector('[data-field="label"]').click();
  await ui.click("button", "Remove item");
  await ui.waitFor(() => items.textContent.includes("Drag node here"), "the empty table after the removal");
  await ui.waitFor(() => ui.all("status").some((note) => note.textContent.includes("Monitored item removed")),
    "the note \"Monitored item removed\"");

  // The Data Change window mounts on its own; the runner counts it.
  await ui.click("button", "Open DataChanges in a separate window");
  await ui.waitForPainted("datachange");

  // A shortcut of the same node monitors it anew: it waits for the first value, then shows
  // values, a sparkline and the time of the last update.
  mark("adding the shortcut");
  await ui.click("tab", "Explore");
  const shortcuts = await ui.find("region", "Node Shortcuts");
  const seen = new Set();
  const observer = new MutationObserver(() => seen.add(shortcuts.textContent.includes("Waiting…")));
  observer.observe(shortcuts, { subtree: true, childList: true, characterData: true });
  await ui.dragAndDrop(await treeItem("Temperature"), shortcuts);
  const shortcutRow = () => Array.from(shortcuts.querySelectorAll('[role="row"]')).find((entry) => entry.textContent.includes("Temperature"));
  const shortcutCell = (field) => shortcutRow()?.querySelector(`[data-field="${field}"][role="gridcell"]`);
  await ui.waitFor(() => shortcutRow(), "the Temperature shortcut");
  await ui.waitFor(() => /^-?[0-9]/.test(shortcutCell("value")?.textContent.trim() || ""), "the shortcut's value");
  observer.disconnect();
  if (!seen.has(true)) throw new Error("the shortcut never showed Waiting…");
  await ui.waitFor(() => /^\d\d:\d\d:\d\d\.\d\d\d$/.test(shortcutCell("lastUpdate")?.textContent.trim() || ""), "a time with milliseconds");
  await ui.waitFor(() => (shortcutCell("trend")?.querySelector("path")?.getAttribute("d") || "").startsWith("M"), "a sparkline");

  mark("stopping the shortcut");
  // Removing the shortcut's item in the DataChange pane stops its monitoring.
  await ui.click("tab", "DataChange");
  const itemsAgain = await ui.find("region", "DataChange MonitoredItems");
  const itemRow = await ui.waitFor(
    () => Array.from(itemsAgain.querySelectorAll('[role="row"]')).find((entry) => entry.textContent.includes("Temperature")),
    "the shortcut's item");
  itemRow.querySelector('[data-field="label"]').click();
  await ui.click("button", "Remove item");
  await ui.click("tab", "Explore");
  const stopped = await ui.find("region", "Node Shortcuts");
  await ui.waitFor(() => /Monitoring stopped/.test(stopped.textContent), "Monitoring stopped");
  return `monitored Temperature from ${first}; its shortcut waited, showed values and stopped`;
}
