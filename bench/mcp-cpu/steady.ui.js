// The page side of the MCP CPU benchmark: connects to the node-opcua UI peer, starts MCP from
// the AI/MCP pane on the port the runner named, and then shows the panes in turn, one every
// __SWITCH__ s, for __HOLD__ s while the runner's agent works.
xqUi.run(async (ui) => {
  // The peer also offers secure endpoints; the plain one serves here.
  await ui.connect(window.__xqUiTest.peerUrl, { endpoint: /^None/ });
  await ui.startMcp(__PORT__);
  const panes = ["Explore", "DataChange", "AI/MCP", "Events", "AI/MCP"];
  const turns = Math.ceil(__HOLD__ / __SWITCH__);
  for (let turn = 0; turn < turns; turn += 1) {
    await ui.click("tab", panes[turn % panes.length]);
    await ui.sleep(__SWITCH__ * 1000);
  }
  return "panes shown in turn while the agent worked";
});
