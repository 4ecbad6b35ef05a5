// The page half of the graph-unfold benchmark (graph_unfold.py): in the real program against
// the simulation server, the Graph pane shows BaseObjectType from the tree and unfolds both
// its reference sections, shows Structure and unfolds its subtypes (about 270 cards in all,
// each unfold arranged), then fits the view over every card, and once more from a view zoomed
// in on the graph's middle. For each step it prints the page's longest task and how many tasks
// took over 100 ms: a 4 ms timer that comes late by that much shows how long the page's thread
// was busy, as a user feels it.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  ui.request("resize-1400-900");
  await ui.connect(url);
  await ui.waitFor(() => window.innerWidth === 1400 && window.innerHeight === 900, "the window at 1400 × 900", 10000);
  await ui.click("tab", "Graph");
  await ui.find("toolbar", "Graph tools", 15000);

  const card = (name) => document.querySelector(`article.xq-graph-card[aria-label="${name}"]`);
  const cardCount = () => document.querySelector(".react-flow__minimap")?.querySelectorAll(".react-flow__minimap-node").length ?? 0;
  const toolbar = () => document.querySelector('[role="toolbar"][aria-label="Graph tools"]');
  const busy = () => /Unfolding/.test(toolbar()?.textContent ?? "") || !!toolbar()?.querySelector('[aria-label="Arranging"]');
  const view = () => document.querySelector(".react-flow__viewport")?.style.transform || "";
  // Quiet: no unfold, no arrange, the view at rest and no card left loading, twice in a row.
  const settle = async (what) => {
    await ui.sleep(200);
    await ui.waitFor(() => !busy() && !document.querySelector(".xq-graph-card-status"), what, 120000);
    await ui.steady(view, what, 30000);
    await ui.sleep(300);
    await ui.waitFor(() => !busy(), what, 120000);
  };

  const watch = () => {
    const tasks = [];
    let last = performance.now();
    const timer = setInterval(() => {
      const now = performance.now();
      tasks.push(now - last - 4);
      last = now;
    }, 4);
    return () => {
      clearInterval(timer);
      const now = performance.now();
      tasks.push(now - last - 4);
      return { longest: Math.max(0, ...tasks), over: tasks.filter((ms) => ms > 100).length };
    };
  };
  const steps = [];
  const measure = async (name, act, what) => {
    const stop = watch();
    await act();
    await settle(what);
    const { longest, over } = stop();
    steps.push(`${name}=${Math.round(longest)}/${over}`);
  };

  // Rows of the tree, opened and shown in the graph as a user does.
  const row = (name) => document.querySelector(`[role="treeitem"][aria-label="${name}"]`) ||
    ui.all("treeitem", name)[0];
  const reveal = async (name) => {
    const item = await ui.waitFor(() => row(name), `${name} in the tree`, 30000);
    item.scrollIntoView({ block: "center" });
    await ui.sleep(100);
    return ui.waitFor(() => row(name), `${name} in the tree`, 30000);
  };
  const openRow = async (name) => {
    await reveal(name);
    await ui.expand(name);
  };
  const showInGraph = async (name) => {
    const item = await reveal(name);
    const box = item.getBoundingClientRect();
    item.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.x + 20, clientY: box.y + 5, button: 2 }));
    await ui.click("menuitem", "Show in Graph");
  };
  // The card is focused first, as from the keyboard: zoomed out too far to read, a card draws
  // its rows only while it holds the focus.
  const unfold = (name, section) => async () => {
    const label = `Expand all ${section}`;
    const flowNode = await ui.waitFor(() => card(name)?.closest(".react-flow__node"), `${name} in the graph`, 30000);
    flowNode.focus();
    const button = await ui.waitFor(() => card(name)?.querySelector(`button[aria-label="${label}"]`), `"${label}" on ${name}`, 30000);
    button.click();
  };

  await settle("the first cards");
  await openRow("Types");
  await openRow("ObjectTypes");
  await measure("showBaseObjectType", () => showInGraph("BaseObjectType"), "BaseObjectType in the graph");
  await measure("unfoldSubtypes", unfold("BaseObjectType", "hierarchical references"), "BaseObjectType's subtypes");
  await measure("unfoldInstances", unfold("BaseObjectType", "non-hierarchical references"), "BaseObjectType's instances");
  await openRow("DataTypes");
  await openRow("BaseDataType");
  await measure("showStructure", () => showInGraph("Structure"), "Structure in the graph");
  await measure("unfoldStructure", unfold("Structure", "hierarchical references"), "Structure's subtypes");
  await measure("fitView", () => ui.click("button", "Fit View"), "the fitted view");
  const cards = cardCount();

  // Zoomed in on the middle of the graph by a pinch and fitted again: the fit brings the cards
  // off the zoomed-in view back, a couple of hundred at once, as Show in Graph does over a
  // large graph.
  const pane = document.querySelector(".react-flow__pane");
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const wheel = (deltaX, deltaY, ctrlKey) => {
    const box = pane.getBoundingClientRect();
    pane.dispatchEvent(new WheelEvent("wheel", {
      bubbles: true, cancelable: true, deltaMode: 0, deltaX, deltaY, ctrlKey,
      clientX: box.x + box.width / 2, clientY: box.y + box.height / 2,
    }));
  };
  for (let step = 0; step < 30; step += 1) {
    wheel(0, -50, true);
    await nextFrame();
  }
  await settle("the view zoomed in");
  await measure("refitFromNear", () => ui.click("button", "Fit View"), "the view fitted again");
  if (cards < 250) throw new Error(`only ${cards} cards in the graph`);

  // The fitted view moved as a user does: a pinch (a wheel turned with Ctrl) zooms in by small
  // steps and back out, a wheel pans right and back. One wheel step per frame, sent as the
  // frame begins; a frame lasts until the next one begins, so it holds the step's script,
  // style, layout and paint. Of each frame the script and the layout are also timed alone
  // (a layout read forced right after the script), to tell what the rest, the paint, costs.
  const inView = () => `${document.querySelectorAll(".react-flow__node").length}/${document.querySelectorAll(".react-flow__edge").length}`;
  const percentile = (list, share) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.ceil(share * list.length) - 1)];
  const views = [];
  const moveView = async (name, stepsOf) => {
    await settle(`the view before the ${name}`);
    const shown = inView();
    const frames = [];
    const scripts = [];
    const layouts = [];
    let start = await nextFrame();
    for (const step of stepsOf) {
      const begun = performance.now();
      step();
      await Promise.resolve();
      const scripted = performance.now();
      void document.body.getBoundingClientRect().height;
      layouts.push(performance.now() - scripted);
      scripts.push(scripted - begun);
      const next = await nextFrame();
      frames.push(next - start);
      start = next;
    }
    const round = (ms) => Math.round(ms);
    views.push(`${name}=${round(Math.max(...frames))}/${round(percentile(frames, 0.95))}/${round(percentile(frames, 0.5))}` +
      `/${round(percentile(scripts, 0.95))}/${round(percentile(layouts, 0.95))}@${shown}`);
  };
  const wheelSteps = 16;
  const zoomSteps = [...Array(wheelSteps).fill(() => wheel(0, -50, true)), ...Array(wheelSteps).fill(() => wheel(0, 50, true))];
  const panSteps = [...Array(wheelSteps).fill(() => wheel(40, 0, false)), ...Array(wheelSteps).fill(() => wheel(-40, 0, false))];
  await moveView("zoom", zoomSteps);
  await moveView("pan", panSteps);
  return `GRAPH_UNFOLD cards=${cards} ${steps.join(" ")} GRAPH_VIEW ${views.join(" ")}`;
});
