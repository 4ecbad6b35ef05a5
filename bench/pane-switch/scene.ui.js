// A scene for the pane-switch benchmark: connects to the simulation server, optionally pins
// node shortcuts and monitors items (window.__xqBenchItems of each, taken from the tree's
// variables below the distillery), then switches through the panes for several rounds and
// reports the longest frame and the longest task of each switch. The first round shows each pane
// for the first time (its code may load, its tree is made); the later rounds show panes made
// before. window.__xqBenchSettle gives the page that many milliseconds after the connection
// before the first round (window.__xqBenchFirst, the pane shown first). The walk through the tree is bench/support/distillery_walk.js,
// written before this script.
// The effects of each kept pane, which a pane that React hides runs anew each time it is shown
// again: its layout and passive effects, counted in the page's React tree below the element
// keyed by the pane's name. With window.__xqBenchEffectOwners, also the components that own
// most of them, and the rows and cells each table draws.
const paneEffects = (() => {
  const paneKeys = new Set(["node", "fx", "graph", "data-change", "events", "history", "performance", "mcp"]);
  const effectTags = 2 | 4 | 8;
  // The main view's root: the element React was given holds its tree under a key of its own.
  const rootFiber = () => {
    for (const element of [document.body, ...document.body.children]) {
      const key = Object.keys(element).find((name) => name.startsWith("__reactContainer$"));
      if (key) return element[key];
    }
    return null;
  };
  // The page's code is minified, so an effect is named by the element it lies in: the nearest
  // element above it with a class of the grid's or the page's own.
  const nameOf = (fiber) => {
    for (let up = fiber.return; up; up = up.return) {
      if (up.tag !== 5 || typeof up.stateNode?.className !== "string") continue;
      const named = up.stateNode.className.split(" ").find((name) => /^(MuiDataGrid-|xq-)/.test(name));
      if (named) return named;
    }
    return "page";
  };
  const ownEffects = (fiber) => {
    let count = 0;
    const last = fiber.updateQueue && fiber.updateQueue.lastEffect;
    if (last && typeof last === "object" && "next" in last) {
      let effect = last.next;
      do {
        if (effect.tag & effectTags) count += 1;
        effect = effect.next;
      } while (effect && effect !== last.next);
    }
    if (fiber.tag === 1 && fiber.stateNode && typeof fiber.stateNode.componentDidMount === "function") count += 1;
    return count;
  };
  function count(owners) {
    const result = {};
    const stack = [rootFiber()];
    while (stack.length > 0) {
      const fiber = stack.pop();
      if (!fiber) continue;
      if (paneKeys.has(fiber.key)) {
        const byOwner = new Map();
        let total = 0;
        const inner = [fiber.child];
        while (inner.length > 0) {
          const node = inner.pop();
          if (!node) continue;
          const own = ownEffects(node);
          if (own > 0) {
            total += own;
            const name = nameOf(node);
            byOwner.set(name, (byOwner.get(name) || 0) + own);
          }
          inner.push(node.sibling, node.child);
        }
        result[fiber.key] = owners
          ? total + " (" + [...byOwner].sort((a, b) => b[1] - a[1]).slice(0, 16).map(([name, n]) => name + ":" + n).join(" ") + ")"
          : total;
        stack.push(fiber.sibling);
        continue;
      }
      stack.push(fiber.sibling, fiber.child);
    }
    return result;
  }
  return { count };
})();

// The page's longest task while `until()` is awaited: how late a short timer came. Given
// `long`, each task over 30 ms is listed there with the number of main panes made by its end,
// which tells the pane made ahead in it (in the order DataChange, Events, Graph, History,
// AI/MCP, Performance after the one shown).
async function taskWatch(until, long) {
  let longest = 0;
  let tick = performance.now();
  const ticker = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - tick);
    if (long && now - tick > 30) long.push(`${Math.round(now - tick)}@${document.querySelectorAll(".xq-kept-pane").length}`);
    tick = now;
  }, 4);
  try {
    await until();
  } finally {
    clearInterval(ticker);
  }
  return Math.round(longest);
}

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

  // Before the first round the page has this long to itself, as after a user's connection:
  // what it does ahead while idle has its time, and its longest task is taken too.
  const settlingTasks = [];
  const settled = await taskWatch(() => ui.sleep(window.__xqBenchSettle || 0), settlingTasks);
  // window.__xqBenchFirst is shown first: with no settling, a click in the first second after
  // connecting, before the page has made that pane ahead.
  const first = window.__xqBenchFirst;
  const panes = ["DataChange", "Events", "History", "Graph", "AI/MCP", "Performance", "Fx", "Explore"];
  if (first) panes.unshift(...panes.splice(panes.indexOf(first), 1));
  // The FX pane has no tab; the UI scripts reach it through the page's test route.
  const show = async (pane) => {
    if (pane === "Fx") window.dispatchEvent(new CustomEvent("xq-ui-test-show-pane", { detail: "fx" }));
    else await ui.click("tab", pane);
  };
  // A pane whose code is still coming shows its boundary's placeholder; its first drawing is the
  // frame after that goes.
  const loaded = () => !document.querySelector(".xq-kept-pane:not(.xq-still-pane) [aria-busy='true']");
  const results = [];
  for (let round = 0; round < rounds; round += 1) {
    const line = [];
    for (const pane of panes) {
      let longest;
      const longestTask = await taskWatch(async () => {
        longest = await ui.longestFrame(async () => {
          await show(pane);
          await ui.waitFor(loaded, `the ${pane} pane's code`, 15000);
          await frames(3);
          await ui.sleep(250);
          await frames(2);
        });
      });
      line.push(`${pane}=${longest}/${longestTask}`);
    }
    results.push(line.join(","));
    await ui.sleep(300);
  }
  const effects = paneEffects.count(Boolean(window.__xqBenchEffectOwners));
  let effectText = Object.entries(effects).map(([pane, n]) => `${pane}=${n}`).join(" ");
  if (window.__xqBenchEffectOwners) {
    // The rows and cells each table of the page draws, shown or not: the grid draws only those in view.
    const grids = [...document.querySelectorAll(".MuiDataGrid-root")].map(
      (grid) => `${(grid.closest("section[aria-label], [aria-label]") || grid).getAttribute("aria-label") || "?"}:${grid.querySelectorAll(".MuiDataGrid-row").length}/${grid.querySelectorAll(".MuiDataGrid-cell").length}`,
    );
    effectText += ` grids ${grids.join(" ")}`;
  }
  return `items=${wanted} (${window.__xqBenchFound || "none"}) settling's longest task ${settled} ms (over 30 ms, @panes made: ${settlingTasks.join(" ") || "none"}) effects ${effectText} rounds ${results.join(" | ")}`;
});
