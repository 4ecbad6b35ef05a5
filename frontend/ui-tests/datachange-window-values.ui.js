// The detached Data Changes window shows the value an item had before the window opened,
// for a value that never changes again as for any other.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.connect(url, { endpoint: /^None/ });

  const act = (payload) => window.__xqWorkspaceReceive(JSON.stringify({ kind: "action", payload, workspace: "monitoring" }));
  await ui.click("tab", "DataChange");
  act({ type: "addDataChange", settings: { nodeId: "ns=1;s=NoHistory", label: "Steady", browseName: "NoHistory", nodeClass: 2, attributeId: 13, samplingInterval: 250 } });

  // The Steady row's value in a page's items table.
  const steadyValue = (ui) => {
    const region = ui.region("DataChange MonitoredItems");
    const row = region && Array.from(region.querySelectorAll('[role="row"][data-rowindex]')).find((entry) => ui.text(entry).includes("Steady"));
    const cell = row && row.querySelector('[data-field="value"][role="gridcell"]');
    return cell ? ui.text(cell) : "";
  };
  // The value has reached the main window, and will not change again, before the window opens.
  await ui.waitFor(() => steadyValue(ui) === "1.5", "the Steady value in the main window", 20000);

  await ui.click("button", "Open DataChanges in a separate window");
  await ui.waitForWindow("datachange", (state) => state.mounted, "the Data Changes window");
  let shown = "";
  try {
    await ui.waitFor(async () => (shown = await ui.evaluateIn("datachange", steadyValue)) === "1.5",
      "the Steady value 1.5 in the Data Changes window", 20000);
  } catch (error) {
    throw new Error(`${error.message}; it shows "${shown}"`);
  }
  return "the Data Changes window showed the steady value 1.5 from its opening";
});
