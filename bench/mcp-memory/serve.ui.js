// The page side of the MCP answer-memory benchmark: connects to the node-opcua UI peer, starts
// MCP from the AI/MCP pane on the port the runner named and holds the page for __HOLD__ s while
// the runner's agent reads.
xqUi.run(async (ui) => {
  // The peer also offers secure endpoints; the plain one serves here.
  await ui.connect(window.__xqUiTest.peerUrl, { endpoint: /^None/ });
  await ui.startMcp(__PORT__);
  await ui.sleep(__HOLD__ * 1000);
  return "MCP served while the agent read";
});
