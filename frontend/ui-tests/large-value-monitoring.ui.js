// Connected to the UI peer: the 16 MiB ByteString, the 16 MiB String and the Double[1000000]
// dropped on the DataChange pane's items table each show their summary in the item's Value
// cell, not megabytes, and the window answers a click in the tree while their values arrive.
// Prints the longest frame from the first drop until the three summaries show.
xqUi.run(async (ui) => {
  await ui.openLargeValues();

  const treeRow = (name) => ui.all("treeitem", name)[0];
  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems");
  await ui.waitFor(() => items.textContent.includes("Drag node here"), "the empty items table");

  const itemRow = (name) =>
    Array.from(items.querySelectorAll('[role="row"]')).find((entry) => entry.textContent.includes(name));
  const valueCell = (name) => itemRow(name)?.querySelector('[data-field="value"][role="gridcell"]');
  const valueText = (name) => valueCell(name)?.textContent.trim() ?? "";

  const cases = [
    ["LargeBytes", "ByteString, 16 MiB · 07 26 45 64 "],
    ["LargeText", "String, 16 MiB · line 0000000"],
    ["LargeDoubles", "Double[1000000] [0, 0.25, 0.5, 0.75, 1, "],
  ];
  const figures = [];
  const frame = await ui.longestFrame(async () => {
    for (const [name] of cases) {
      await ui.dragAndDrop(await ui.waitFor(() => treeRow(name), `${name} in the tree`), items);
      await ui.waitFor(() => itemRow(name), `the item of ${name}`);
    }
    // While the values come, the window answers: a click on the folder selects it, and one on
    // a variable selects that.
    treeRow("LargeValues").click();
    await ui.waitFor(() => ui.selected(treeRow("LargeValues")), "the folder to be selected");
    treeRow("LargeText").click();
    await ui.waitFor(() => ui.selected(treeRow("LargeText")), "LargeText to be selected");
    for (const [name, summary] of cases) {
      await ui.waitFor(() => valueText(name).startsWith(summary), `the summary of ${name} in its item`);
    }
  });
  for (const [name] of cases) {
    const text = valueText(name);
    // The cell and its tooltip hold a summary, not the value.
    if (text.length > 1000) throw new Error(`the item of ${name} shows ${text.length} characters`);
    const tooltip = valueCell(name).querySelector("[title]")?.getAttribute("title") ?? valueCell(name).getAttribute("title") ?? "";
    if (tooltip.length > 1000) throw new Error(`the item of ${name} has a tooltip of ${tooltip.length} characters`);
    figures.push(`${name}: "${text.slice(0, 40)}…"`);
  }
  await ui.screenshot();
  return `${figures.join("; ")}; longest frame ${frame} ms`;
});
