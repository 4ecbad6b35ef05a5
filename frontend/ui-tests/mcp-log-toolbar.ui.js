// The MCP log's toolbar stays in view while its log scrolls, at the main window's default size
// of 1180 × 760 and at 860 × 560: a real agent fills the log with tool calls, the log is scrolled
// down and sideways, and the toolbar's controls stay where they were, inside the pane. The grid
// is no wider than its view: its columns and fillers leave the vertical scrollbar its room, so
// it has nothing to scroll sideways, and the other columns give up room so that the Result
// column and its header are whole in view. Before the agent's first call the empty log shows no
// horizontal scrollbar at either size.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  const port = window.__xqUiTest && window.__xqUiTest.mcpPort;
  if (!url || !port) throw new Error("run with --simulation --mcp-agent");
  await ui.connect(url);
  await ui.click("tab", "AI/MCP");
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const sizes = [[1180, 760], [860, 560]];
  const resize = async ([width, height]) => {
    ui.request(`resize-${width}-${height}`);
    await ui.waitFor(() => window.innerWidth === width && window.innerHeight === height, `the window at ${width} × ${height}`);
  };

  // Before the first call the log has no rows, and nothing of it to scroll sideways to: neither
  // the log nor its grid shows a horizontal scrollbar. The window ends at its default size,
  // where the toolbar's checks below begin.
  const emptyGrid = await ui.find("grid", "MCP access log");
  for (const size of [...sizes].reverse()) {
    await resize(size);
    await frame();
    await frame();
    const section = emptyGrid.closest(".xq-log-window");
    const scroller = emptyGrid.querySelector(".xq-log-scroller");
    const sideways = [
      section.scrollWidth > section.clientWidth && `the log scrolls ${section.scrollWidth - section.clientWidth} px sideways`,
      getComputedStyle(scroller).overflowX !== "hidden" && scroller.scrollWidth > scroller.clientWidth && `the grid scrolls ${scroller.scrollWidth - scroller.clientWidth} px sideways`,
    ].filter(Boolean);
    if (sideways.length > 0) throw new Error(`at ${size.join(" × ")} the empty MCP log: ${sideways.join("; ")}`);
    if (!/No MCP tool calls yet/.test(emptyGrid.textContent)) throw new Error("the empty MCP log shows no note");
  }

  await ui.type("MCP port", String(port));
  await ui.click("button", "Start MCP");
  const log = await ui.find("region", "MCP log");
  const grid = await ui.find("grid", "MCP access log");
  const rowCount = () => Number(grid.getAttribute("aria-rowcount") || 1) - 1;
  await ui.waitFor(() => rowCount() >= 60, "the agent's tool calls in the log");
  const scroller = () => grid.querySelector(".xq-log-scroller");
  const controls = () => ui.all("toolbar", "Log controls").find((element) => log.contains(element)) ||
    Array.from(log.querySelectorAll('[aria-label="Log controls"]'))[0];

  const report = [];
  for (const [width, height] of sizes) {
    await resize([width, height]);
    const inside = (what) => {
      const box = controls()?.getBoundingClientRect();
      const pane = log.getBoundingClientRect();
      if (!box || box.width === 0) throw new Error(`${what}: no log toolbar`);
      if (box.left < pane.left - 0.5 || box.right > pane.right + 0.5 || box.top < pane.top - 0.5 || box.bottom > pane.bottom + 0.5 ||
          box.right > window.innerWidth + 0.5 || box.bottom > window.innerHeight + 0.5) {
        throw new Error(`${what}: the log toolbar at ${Math.round(box.left)}–${Math.round(box.right)} × ${Math.round(box.top)}–${Math.round(box.bottom)} is outside the log at ${Math.round(pane.left)}–${Math.round(pane.right)} × ${Math.round(pane.top)}–${Math.round(pane.bottom)}`);
      }
      return box;
    };
    // The log lays itself out for the new width (its toolbar moves into a bar of its own when
    // narrow) once it has measured itself.
    const fits = () => { try { inside(""); return true; } catch { return false; } };
    await ui.waitFor(fits, `the log toolbar inside the log at ${width} × ${height}`, ui.hangTimeout).catch(() => undefined);
    const start = inside(`${width} × ${height}`);
    // The grid lays its columns out for its new width a moment after the resize.
    const view = scroller();
    await ui.waitFor(() => view.scrollWidth <= view.clientWidth, `the log's grid laid out at ${width} × ${height}`, ui.hangTimeout).catch(() => undefined);
    if (view.scrollWidth > view.clientWidth) {
      throw new Error(`${width} × ${height}: the log's grid is ${view.scrollWidth - view.clientWidth} px wider than its view of ${view.clientWidth} px`);
    }
    // The Result column, its header's title whole, and a row's result lie inside the pane
    // without scrolling it sideways: the other columns gave up room for it.
    const section = log.querySelector(".xq-log-window");
    const pane = section.getBoundingClientRect();
    const resultHeader = grid.querySelector('[role="columnheader"][data-field="message"]');
    const resultTitle = resultHeader.querySelector(".xq-log-header-title");
    const resultBox = resultHeader.getBoundingClientRect();
    if (section.scrollWidth > section.clientWidth || resultBox.left < pane.left - 0.5 || resultBox.right > pane.right + 0.5) {
      throw new Error(`${width} × ${height}: the Result column at ${Math.round(resultBox.left)}–${Math.round(resultBox.right)} is not whole in the log at ${Math.round(pane.left)}–${Math.round(pane.right)} (the log scrolls ${section.scrollWidth - section.clientWidth} px sideways)`);
    }
    if (resultTitle.scrollWidth > resultTitle.clientWidth || resultTitle.textContent !== "Result") {
      throw new Error(`${width} × ${height}: the Result header is cut to ${Math.round(resultTitle.clientWidth)} of ${Math.round(resultTitle.scrollWidth)} px`);
    }
    ui.request(`screenshot-${width}x${height}`);
    const box = scroller();
    box.scrollTop = box.scrollHeight;
    box.scrollLeft = box.scrollWidth;
    await frame();
    await frame();
    const scrolled = inside(`${width} × ${height}, the log scrolled`);
    if (Math.abs(scrolled.top - start.top) > 0.5 || Math.abs(scrolled.left - start.left) > 0.5) {
      throw new Error(`${width} × ${height}: the log toolbar moved from ${Math.round(start.left)}, ${Math.round(start.top)} to ${Math.round(scrolled.left)}, ${Math.round(scrolled.top)} as the log scrolled`);
    }
    box.scrollTop = 0;
    box.scrollLeft = 0;
    report.push(`${width} × ${height} at ${Math.round(start.left)}, ${Math.round(start.top)}`);
  }
  // The agent makes 1,500 calls in all; it ends before the program does.
  await ui.waitForText(/Tool calls: 1500(?!\d)/);
  return `the MCP log toolbar stayed in view while ${rowCount()} rows scrolled: ${report.join("; ")}`;
});
