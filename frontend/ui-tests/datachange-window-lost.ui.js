// The detached Data Changes window marks its values "Not live" while the main window's
// connection is lost and retried, as the main window's list does, and shows live values again
// once the killed UI peer is back. Meanwhile the main window's shortcut of the server's start
// time reads "Disconnected", never "Waiting…", and shows its value again after the reconnection.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.connect(url, { endpoint: /^None/ });

  const treeItem = (name) => ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`);
  for (const name of ["Server", "ServerStatus"]) await ui.expand(name);
  await ui.dragAndDrop(await treeItem("StartTime"), await ui.find("region", "Node Shortcuts"));
  // Read from the page itself: the pane is marked busy (and so hidden from `ui.all`) while it
  // catches up with the connection, which is when a wrong text would show.
  const shortcut = () => {
    const region = document.querySelector('section[aria-label="Node Shortcuts"]');
    const row = region && Array.from(region.querySelectorAll('[role="row"]')).find((entry) => ui.text(entry).includes("StartTime"));
    return row?.querySelector('[data-field="value"][role="gridcell"]')?.textContent.trim() || "";
  };
  const timeText = /\d{2}:\d{2}:\d{2}/;
  await ui.waitFor(() => timeText.test(shortcut()), "the StartTime shortcut's value");

  const act = (payload) => window.__xqWorkspaceReceive(JSON.stringify({ kind: "action", payload, workspace: "monitoring" }));
  await ui.click("tab", "DataChange");
  act({ type: "addDataChange", settings: { nodeId: "i=2258", label: "Clock", browseName: "CurrentTime", nodeClass: 2, attributeId: 13, samplingInterval: 250 } });
  await ui.click("button", "Open DataChanges in a separate window");
  await ui.waitForWindow("datachange", (state) => state.mounted, "the Data Changes window");

  // The Clock row of the detached window: its value, and the mark on it if any.
  const clock = () => ui.evaluateIn("datachange", (ui) => {
    const region = ui.region("DataChange MonitoredItems");
    const row = region && Array.from(region.querySelectorAll('[role="row"][data-rowindex]')).find((entry) => ui.text(entry).includes("Clock"));
    const cell = row && row.querySelector('[data-field="value"][role="gridcell"]');
    if (!cell) return "";
    return JSON.stringify({ mark: cell.querySelector(".xq-stale-mark")?.textContent || "", text: ui.text(cell) });
  });
  const read = async () => JSON.parse((await clock()) || "null");
  const live = async () => { const row = await read(); return !!row && row.mark === "" && /\d{2}:\d{2}:\d{2}/.test(row.text) && row.text; };
  const first = await ui.waitFor(live, "a live Clock value in the Data Changes window");

  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const lostNote = "The connection to the server was lost. Retrying…";
  // Every text the shortcut shows while the note says the connection is lost.
  await ui.click("tab", "Explore");
  await ui.waitFor(() => timeText.test(shortcut()), "the StartTime shortcut in the Explore pane");
  const whileLost = new Set();
  const watch = new MutationObserver(() => { if (note() === lostNote) whileLost.add(shortcut()); });
  watch.observe(document.body, { subtree: true, childList: true, characterData: true });
  ui.request("peer-kill");
  await ui.waitFor(() => note() === lostNote, "the lost-connection note");
  await ui.waitFor(async () => (await read())?.mark === "Not live", "the Not live mark in the Data Changes window");
  await ui.waitFor(() => shortcut() === "Disconnected", "the shortcut to read Disconnected");

  ui.request("peer-start");
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection");
  watch.disconnect();
  if (whileLost.has("Waiting…")) {
    const shown = [...whileLost].map((text) => (timeText.test(text) ? "a value" : text || "(no row)"));
    throw new Error("while the connection was lost the shortcut showed " + shown.join(", "));
  }
  const again = await ui.waitFor(async () => { const text = await live(); return text && text !== first && text; },
    "a new live Clock value in the Data Changes window");
  await ui.waitFor(() => timeText.test(shortcut()), "the shortcut's value after the reconnection");
  return `the Data Changes window marked ${first} not live while the connection was retried, then showed ${again}; ` +
    "the shortcut read Disconnected meanwhile";
});
