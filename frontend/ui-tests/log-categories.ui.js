// Every category of the log shows whole in the Log History window at its default size: a cell of
// the Category column holding each category's name, in the cells' own font, needs no ellipsis,
// and neither does the column's title; the table still fits the window without scrolling sideways.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.openWindow("log");
  await ui.waitForWindow("log", (state) => state.mounted, "the Log History window");
  // A row for the log to show, from the page's own error report.
  window.xqWindow.postMessage(`application-error:UI script probe ${Date.now()}`);
  await ui.handOver("log", logWindowPart);
  return "handed over to the Log History window";
});

// Runs in the Log History window (only what is inside the function travels there).
function logWindowPart() {
  xqUi.run(async (ui) => {
    const categories = ["Network", "SecureChannel", "Session", "Server", "Client", "Application", "Security", "EventLoop", "PubSub", "Discovery"];
    const grid = await ui.find("grid", "Log History");
    // The probe's row gives the cell's look.
    const cell = await ui.waitFor(() => grid.querySelector('[role="row"][data-rowindex] [data-field="category"]'), "a row of the log");
    const header = grid.querySelector('[role="columnheader"][data-field="category"]') ||
      Array.from(grid.querySelectorAll('[role="columnheader"]')).find((element) => ui.text(element) === "Category");
    if (!header) throw new Error("the log has no Category column");
    const title = header.querySelector(".xq-log-header-title") || header;
    if (title.scrollWidth > title.clientWidth) throw new Error(`the column's title is cut: ${title.scrollWidth} px in ${title.clientWidth} px`);

    // A copy of a drawn cell, beside it, with each name in turn: the same width, font and padding.
    const probe = cell.cloneNode(false);
    probe.removeAttribute("role");
    probe.setAttribute("aria-hidden", "true");
    probe.style.position = "absolute";
    probe.style.visibility = "hidden";
    cell.parentElement.appendChild(probe);
    const cut = [];
    for (const category of categories) {
      probe.textContent = category;
      if (probe.scrollWidth > probe.clientWidth) cut.push(`${category} (${probe.scrollWidth} px in ${probe.clientWidth} px)`);
    }
    probe.remove();
    if (cut.length > 0) throw new Error(`cut at the default width: ${cut.join(", ")}`);

    const scroller = grid.querySelector(".xq-log-scroller");
    if (scroller && scroller.scrollWidth > scroller.clientWidth + 1) {
      throw new Error(`the log scrolls sideways at the window's default size: ${scroller.scrollWidth} px in ${scroller.clientWidth} px`);
    }
    // A run with --screenshot photographs the window now; the page holds still for it.
    ui.request("screenshot-log");
    await new Promise((resolve) => setTimeout(resolve, 1500));
    return `every category whole in ${cell.getBoundingClientRect().width} px, window ${window.innerWidth} px wide`;
  });
}
