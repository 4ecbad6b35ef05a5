// Connected to the UI peer, which is killed and started again before anything is monitored:
// once the connection is back, the 16 MiB String and the Double[1000000] dropped on the
// DataChange pane are monitored and show their summaries (the reconnection's workspace, saved
// with no subscription, once left a default that refused every drop). The peer is then killed
// with both monitored: their values are marked not live, and after the reconnection both come
// back with their summaries while the window answers a click in the tree. Prints the longest
// frame from the start of the peer until the summaries show again.
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => monitorAcrossLoss(ui).catch((error) => {
  const notes = ui.all("alert").concat(ui.all("status")).map((element) => ui.text(element)).filter(Boolean).join(" | ");
  throw new Error(`${step}: ${error && error.message ? error.message : error}; the window's notes: ${notes}`);
}));

async function monitorAcrossLoss(ui) {
  await ui.openLargeValues();
  const treeRow = (name) => ui.all("treeitem", name)[0];
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const lostNote = "The connection to the server was lost. Retrying…";
  const reconnected = (what) =>
    ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", what);

  mark("the first loss, with nothing monitored");
  ui.request("peer-kill");
  await ui.waitFor(() => note() === lostNote, "the lost-connection note");
  ui.request("peer-start");
  await reconnected("the first reconnection");

  mark("dropping the large values after the reconnection");
  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems");
  const itemRow = (name) => Array.from(items.querySelectorAll('[role="row"]')).find((entry) => entry.textContent.includes(name));
  const valueCell = (name) => itemRow(name)?.querySelector('[data-field="value"][role="gridcell"]');
  const valueText = (name) => valueCell(name)?.textContent.trim() ?? "";
  const staleMark = (name) => valueCell(name)?.querySelector(".xq-stale-mark")?.textContent ?? "";
  const cases = [
    ["LargeText", "String, 16 MiB · line 0000000"],
    ["LargeDoubles", "Double[1000000] [0, 0.25, 0.5, 0.75, 1, "],
  ];
  const failedAdd = () => ui.all("alert").find((alert) => /Add monitored item failed/.test(ui.text(alert)));
  for (const [name] of cases) {
    await ui.dragAndDrop(await ui.waitFor(() => treeRow(name), `${name} in the tree`), items);
    await ui.waitFor(() => itemRow(name) || failedAdd(), `the item of ${name}`);
    if (!itemRow(name)) throw new Error(`the drop of ${name} was refused: ${ui.text(failedAdd())}`);
  }
  const summaries = async (what) => {
    for (const [name, summary] of cases) {
      await ui.waitFor(() => valueText(name).startsWith(summary) && staleMark(name) === "", `${what}: the summary of ${name}`);
    }
  };
  await summaries("after the drop");

  mark("the second loss, with both monitored");
  ui.request("peer-kill");
  await ui.waitFor(() => note() === lostNote, "the lost-connection note");
  for (const [name] of cases) await ui.waitFor(() => staleMark(name) === "Not live", `the Not live mark on ${name}`);

  mark("the reconnection with both monitored");
  let clicks = "";
  const frame = await ui.longestFrame(async () => {
    ui.request("peer-start");
    await reconnected("the second reconnection");
    // While the values come again, the window answers a click in the tree.
    (await ui.waitFor(() => treeRow("LargeValues"), "the folder in the tree")).click();
    await ui.waitFor(() => ui.selected(treeRow("LargeValues")), "the folder to be selected");
    clicks = "the folder selected while the values came";
    await summaries("after the reconnection");
  });
  for (const [name] of cases) {
    const count = Array.from(items.querySelectorAll('[role="row"]')).filter((entry) => entry.textContent.includes(name)).length;
    if (count !== 1) throw new Error(`${name} is listed ${count} times after the reconnection`);
  }
  return `both dropped after a reconnection and monitored across a second one; ${clicks}; longest frame from the restart ${frame} ms`;
}
