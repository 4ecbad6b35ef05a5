// The detached Data Changes window marks its values "Not live" while the main window's
// connection is lost and retried, as the main window's list does, and shows live values again
// once the killed UI peer is back.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.connect(url, { endpoint: /^None/ });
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
  const first = await ui.waitFor(live, "a live Clock value in the Data Changes window", 20000);

  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  ui.request("peer-kill");
  await ui.waitFor(() => note() === "The connection to the server was lost. Retrying…", "the lost-connection note", 30000);
  await ui.waitFor(async () => (await read())?.mark === "Not live", "the Not live mark in the Data Changes window", 10000);

  ui.request("peer-start");
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection", 40000);
  const again = await ui.waitFor(async () => { const text = await live(); return text && text !== first && text; },
    "a new live Clock value in the Data Changes window", 30000);
  return `the Data Changes window marked ${first} not live while the connection was retried, then showed ${again}`;
});
