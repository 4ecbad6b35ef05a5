// The page side of the MCP answer-memory benchmark: connects to the node-opcua UI peer, starts
// MCP from the AI/MCP pane on the port the runner named and holds the page for __HOLD__ s while
// the runner's agent reads.
xqUi.run(async (ui) => {
  // The peer also offers secure endpoints; the plain one serves here.
  await ui.connect(window.__xqUiTest.peerUrl, { endpoint: /^None/ });
  await ui.click("tab", "AI/MCP");
  await ui.waitFor(() => !ui.all("button", "Start MCP")[0]?.disabled, "Start MCP to be enabled", 20000);
  await ui.type("MCP port", String(__PORT__));
  await ui.click("button", "Start MCP");
  await ui.find("textbox", "MCP URL", 20000);
  await ui.sleep(__HOLD__ * 1000);
  return "MCP served while the agent read";
});
