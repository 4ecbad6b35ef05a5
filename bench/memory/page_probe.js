// What the Simulation Server window's page holds, counted in the page: its elements, the rows of
// its log's history and the controller's own arrays and listeners, found through the React
// fibers of its elements. One JSON text; a figure the page does not have is left out. It runs
// in the other page through evaluateIn, so it refers to nothing outside itself.
() => {
  const fiberOf = (element) => {
    const key = element && Object.keys(element).find((name) => name.startsWith("__reactFiber$"));
    return key ? element[key] : null;
  };
  const sample = { seconds: Math.round(performance.now() / 1000), elements: document.getElementsByTagName("*").length };
  const grid = document.querySelector('[role="grid"]');
  sample.gridRows = Number(grid?.getAttribute("aria-rowcount") ?? -1);
  // Up from the grid to the props that carry the history and the controller.
  for (let fiber = fiberOf(grid), depth = 0; fiber && depth < 80; fiber = fiber.return, depth += 1) {
    const props = fiber.memoizedProps || {};
    if (sample.history === undefined && props.history && Array.isArray(props.history.logs)) {
      const logs = props.history.logs;
      sample.history = logs.length;
      sample.historyDebug = logs.filter((row) => row.level === "debug").length;
      sample.historyCharacters = logs.reduce((sum, row) => sum + row.message.length + row.category.length + row.timestamp.length, 0);
    }
    if (sample.snapshotLogs === undefined && props.controller && typeof props.controller.current === "function") {
      const controller = props.controller;
      sample.snapshotLogs = controller.current().logs.length;
      sample.pendingRows = controller.pendingRows?.length;
      sample.listeners = controller.listeners?.size;
      sample.writes = controller.writes?.size;
      sample.speed = controller.current().readings?.speed;
    }
  }
  // Every fiber of the page's tree, the current and the alternate ones (hidden panes keep theirs).
  const root = document.getElementById("app");
  const container = root && Object.keys(root).find((name) => name.startsWith("__reactContainer$"));
  if (container) {
    let count = 0;
    const seen = new Set();
    const stack = [root[container]];
    while (stack.length && count < 500000) {
      const fiber = stack.pop();
      if (!fiber || seen.has(fiber)) continue;
      seen.add(fiber);
      count += 1;
      stack.push(fiber.child, fiber.sibling);
    }
    sample.fibers = count;
  }
  return JSON.stringify(sample);
}
