// The page side of the MCP pane benchmark: starts MCP from the AI/MCP pane on a live connection,
// then, for each block of calls the agent times, shows the pane (its log filling with the calls)
// or leaves it for the Explore tab. The agent's blocks come in alternations of one of each; the
// pane comes first in every other alternation, so neither side always runs on a fresher program.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest.simulationUrl;
  const port = window.__xqUiTest.mcpPort;
  await ui.connect(url);
  await ui.startMcp(port);
  let blocks = 0;
  while ((await ui.mcpAgentSays(blocks)) === "block") {
    const alternation = blocks >> 1;
    const open = (blocks % 2 === 0) === (alternation % 2 === 0);
    if (open) {
      await ui.click("tab", "AI/MCP");
      await ui.waitForText(/Tool calls: \d+/, 20000);
    } else {
      await ui.click("tab", "Explore");
      await ui.waitFor(() => !ui.all("textbox", "MCP URL")[0], "the AI/MCP pane to close", 20000);
    }
    // The switch's layout and paint are done before the first timed call.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    ui.mcpAgentGo(blocks, open);
    blocks += 1;
  }
  return `${blocks} blocks timed, the pane open in half of them`;
});
