// A scene for the page CPU benchmark: the runner names it in window.__xqBenchScene; the script
// sets it up and holds it; the runner samples the web processes' CPU over the hold's last
// part (the program gives a script a minute).
xqUi.run(async (ui) => {
  const scene = window.__xqBenchScene || "idle";
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  await ui.waitForSelector("[data-xq-workbench]");
  if (url) await ui.connect(url);
  const treeItem = (name) => ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`, 30000);
  const expand = async (name) => {
    const item = await treeItem(name);
    if (item.getAttribute("aria-expanded") !== "true") item.querySelector(".xq-tree-toggle").click();
    await ui.waitFor(() => ui.all("treeitem", name)[0]?.getAttribute("aria-expanded") === "true", `${name} expanded`, 15000);
  };
  if (scene === "explore" || scene === "datachange") {
    await expand("DistillingSystem");
    await expand("Kettle");
    // The kettle's variables: the tree items one level below it.
    const kettle = await treeItem("Kettle");
    const level = Number(kettle.getAttribute("aria-level"));
    const all = ui.all("treeitem");
    const after = all.slice(all.indexOf(kettle) + 1);
    const end = after.findIndex((item) => Number(item.getAttribute("aria-level")) <= level);
    const children = (end < 0 ? after : after.slice(0, end)).filter((item) => Number(item.getAttribute("aria-level")) === level + 1);
    const shortcuts = await ui.find("region", "Node Shortcuts", 15000);
    for (const item of children.slice(0, 3)) await ui.dragAndDrop(item, shortcuts);
    await ui.click("tab", "DataChange");
    const items = await ui.find("region", "DataChange MonitoredItems", 15000);
    for (const item of children.slice(0, 5)) if (item.isConnected) await ui.dragAndDrop(item, items);
    if (scene === "explore") await ui.click("tab", "Explore");
  } else if (scene === "shortcuts") {
    // Every variable of the distillery's objects pinned (the tree draws the rows in view, so it
    // is scrolled on), then the Node Shortcuts window opened beside the main window.
    const classOf = (item) => Number(item.querySelector(".xq-tree-icon")?.getAttribute("data-class"));
    await expand("DistillingSystem");
    for (let pass = 0; pass < 40; pass += 1) {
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
    await ui.find("region", "Node Shortcuts", 15000);
    let element = ui.all("treeitem")[0];
    while (element && element.scrollHeight <= element.clientHeight + 1) element = element.parentElement;
    const done = new Set();
    if (element) element.scrollTop = 0;
    for (let turn = 0; turn < 100 && done.size < 60; turn += 1) {
      await ui.sleep(100);
      for (const item of ui.all("treeitem").filter((entry) => classOf(entry) === 2)) {
        const key = item.title + "|" + ui.accessibleName(item);
        if (done.has(key) || done.size >= 60) continue;
        done.add(key);
        await ui.dragAndDrop(item, ui.all("region", "Node Shortcuts")[0]);
      }
      if (!element || element.scrollTop + element.clientHeight >= element.scrollHeight - 1) break;
      element.scrollTop += element.clientHeight / 2;
    }
    window.xqWindow.postMessage("open-node-shortcuts");
    await ui.sleep(1000);
    await ui.waitFor(() => ui.all("region", "Node Shortcuts")[0]?.querySelectorAll('[role="row"]').length > 1, "the pinned rows");
    window.__xqBenchDetail = `${done.size} shortcuts`;
  } else if (scene === "simulation") {
    window.xqWindow.postMessage("open-simulation");
    // The simulation window starts the program's own server at a free port of the runner's.
    await ui.sleep(3000);
    window.xqBridge.sendCommand({
      handle: window.xqBridge.handleBase + 0x7fff0000,
      command: "startSimulationServer",
      params: { port: window.__xqBenchPort, allowRemote: false, speed: 1 },
    });
  } else if (scene === "log") {
    window.xqWindow.postMessage("open-log");
  }
  // The runner samples the last seconds before the program ends. A memory run may give a probe
  // of the scene's page (the detached window's, else the main page), sampled once a minute
  // through the hold.
  const probe = window.__xqBenchProbe;
  if (probe) {
    const detached = scene === "simulation" || scene === "log" ? scene : null;
    const samples = [];
    const end = Date.now() + window.__xqBenchHold;
    while (Date.now() < end) {
      await ui.sleep(Math.min(60000, end - Date.now()));
      const sample = detached ? ui.evaluateIn(detached, probe) : Promise.resolve().then(probe);
      samples.push(await sample.catch((error) => JSON.stringify({ failed: String(error) })));
    }
    const probes = samples.map((sample) => `probe${sample}`).join(" ");
    window.__xqBenchDetail = window.__xqBenchDetail ? `${window.__xqBenchDetail} ${probes}` : probes;
  } else {
    await ui.sleep(window.__xqBenchHold);
  }
  return window.__xqBenchDetail ? `${scene}: ${window.__xqBenchDetail}` : scene;
});
