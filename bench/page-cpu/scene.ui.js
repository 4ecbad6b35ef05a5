// A scene for the page CPU benchmark: the runner names it in window.__xqBenchScene; the script
// sets it up and holds it; the runner samples the web processes' CPU over the hold's last
// part. The walk through the tree of the shortcuts scene is bench/support/distillery_walk.js,
// written before this script.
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
    // Every variable of the distillery's objects pinned (up to 60), then the Node Shortcuts
    // window opened beside the main window.
    await distilleryWalk.open(ui, Infinity);
    await ui.find("region", "Node Shortcuts", 15000);
    const pinned = await distilleryWalk.drop(ui, () => ui.all("region", "Node Shortcuts")[0], 60);
    window.xqWindow.postMessage("open-node-shortcuts");
    await ui.sleep(1000);
    await ui.waitFor(() => ui.all("region", "Node Shortcuts")[0]?.querySelectorAll('[role="row"]').length > 1, "the pinned rows");
    window.__xqBenchDetail = `${pinned} shortcuts`;
  } else if (scene === "simulation" || scene === "simulation-hidden") {
    window.xqWindow.postMessage("open-simulation");
    // The simulation window starts the program's own server at a free port of the runner's.
    await ui.sleep(3000);
    window.xqBridge.sendCommand({
      handle: window.xqBridge.handleBase + 0x7fff0000,
      command: "startSimulationServer",
      params: { port: window.__xqBenchPort, allowRemote: false, speed: 1 },
    });
    // Closed, the window is hidden while its server goes on running.
    if (scene === "simulation-hidden") {
      await ui.sleep(3000);
      await ui.closeWindow("simulation");
      await ui.waitForWindow("simulation", (state) => !state.open, "the simulation window to close");
    }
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
