// The page side of the MCP pane benchmark: starts MCP from the AI/MCP pane on a live connection
// and keeps the pane open while the agent's first 500 timed calls fill its log, then leaves
// the pane for the Explore tab while the agent times 500 more.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest.simulationUrl;
  const port = window.__xqUiTest.mcpPort;
  await ui.connect(url);
  await ui.startMcp(port);
  await ui.waitForText(/Tool calls: 1000(?!\d)/, 90000);
  await ui.click("tab", "Explore");
  await ui.sleep(12000);
  return "pane open for the first timed calls, closed for the second";
});
