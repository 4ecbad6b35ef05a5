// A scene for the pane-switch benchmark: connects to the simulation server, optionally pins
// node shortcuts and monitors items (window.__xqBenchItems of each, taken from the tree's
// variables below the distillery), then switches through the panes for several rounds and
// reports the longest frame of each switch. The first round shows each pane for the first
// time (its code may load); the later rounds are the switches the budget is about. The walk
// through the tree is bench/support/distillery_walk.js, written before this script.
xqUi.run(async (ui) => {
  const wanted = window.__xqBenchItems || 0;
  const rounds = window.__xqBenchRounds || 4;
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);
  const { frames } = distilleryWalk;

  if (wanted > 0) {
    // The variables of the distillery's objects, up to the wanted number of each.
    await distilleryWalk.open(ui, wanted);
    await ui.find("region", "Node Shortcuts", 15000);
    const pinned = await distilleryWalk.drop(ui, () => ui.all("region", "Node Shortcuts")[0], wanted);
    await ui.click("tab", "DataChange");
    await ui.find("region", "DataChange MonitoredItems", 15000);
    const monitored = await distilleryWalk.drop(ui, () => ui.all("region", "DataChange MonitoredItems")[0], wanted);
    window.__xqBenchFound = `${pinned} shortcuts, ${monitored} items`;
    await ui.click("tab", "Explore");
    await ui.sleep(3000);
  }

  const panes = ["DataChange", "Events", "History", "Graph", "AI/MCP", "Performance", "Explore"];
  const results = [];
  for (let round = 0; round < rounds; round += 1) {
    const line = [];
    for (const pane of panes) {
      const longest = await ui.longestFrame(async () => {
        await ui.click("tab", pane);
        await frames(3);
        await ui.sleep(250);
        await frames(2);
      });
      line.push(`${pane}=${longest}`);
    }
    results.push(line.join(","));
    await ui.sleep(300);
  }
  return `items=${wanted} (${window.__xqBenchFound || "none"}) rounds ${results.join(" | ")}`;
});
