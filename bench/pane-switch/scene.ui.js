// A scene for the pane-switch benchmark: connects to the simulation server, optionally pins
// node shortcuts and monitors items (window.__xqBenchItems of each, taken from the tree's
// variables below the distillery), then switches through the panes for several rounds and
// reports the longest frame of each switch. The first round shows each pane for the first
// time (its code may load); the later rounds are the switches the budget is about.
xqUi.run(async (ui) => {
  const wanted = window.__xqBenchItems || 0;
  const rounds = window.__xqBenchRounds || 4;
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);
  const frames = (count) =>
    new Promise((resolve) => {
      const step = () => (count-- <= 0 ? resolve() : requestAnimationFrame(step));
      requestAnimationFrame(step);
    });

  if (wanted > 0) {
    // The variables of the distillery's objects, opened one after another, up to the wanted number.
    const classOf = (item) => Number(item.querySelector(".xq-tree-icon")?.getAttribute("data-class"));
    const variables = () => ui.all("treeitem").filter((item) => classOf(item) === 2);
    await ui.expand("DistillingSystem");
    for (let pass = 0; pass < 40 && variables().length < wanted; pass += 1) {
      // Only below DistillingSystem, where the values move.
      const rows = ui.all("treeitem");
      const top = rows.findIndex((item) => ui.accessibleName(item) === "DistillingSystem");
      const level = Number(rows[top]?.getAttribute("aria-level"));
      const after = rows.slice(top + 1);
      const end = after.findIndex((item) => Number(item.getAttribute("aria-level")) <= level);
      const closed = (end < 0 ? after : after.slice(0, end)).find((item) => classOf(item) === 1 && item.getAttribute("aria-expanded") === "false");
      if (!closed) break;
      await ui.expand(ui.accessibleName(closed)).catch(() => undefined);
    }
    // The tree draws only the rows in view: each visible variable is dropped once, then the
    // tree scrolls on.
    const scroller = () => {
      let element = ui.all("treeitem")[0];
      while (element && element.scrollHeight <= element.clientHeight + 1) element = element.parentElement;
      return element;
    };
    const dropEach = async (target) => {
      const done = new Set();
      const box = scroller();
      if (box) box.scrollTop = 0;
      for (let turn = 0; turn < 200 && done.size < wanted; turn += 1) {
        await frames(2);
        const fresh = variables().filter((item) => !done.has(item.title + "|" + ui.accessibleName(item)));
        for (const item of fresh) {
          if (done.size >= wanted) break;
          done.add(item.title + "|" + ui.accessibleName(item));
          if (item.isConnected) await ui.dragAndDrop(item, target());
        }
        if (!box || box.scrollTop + box.clientHeight >= box.scrollHeight - 1) break;
        box.scrollTop += box.clientHeight / 2;
      }
      return done.size;
    };
    await ui.find("region", "Node Shortcuts", 15000);
    const pinned = await dropEach(() => ui.all("region", "Node Shortcuts")[0]);
    await ui.click("tab", "DataChange");
    await ui.find("region", "DataChange MonitoredItems", 15000);
    const monitored = await dropEach(() => ui.all("region", "DataChange MonitoredItems")[0]);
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
