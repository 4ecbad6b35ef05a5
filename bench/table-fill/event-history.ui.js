// The Event History table as its rows come, against the node-opcua UI peer (an event on the
// Server object every 500 ms): one item on the Server object, then the table watched until a
// few events after the one that brings its vertical scrollbar. Prints, for the arrival that
// brought the scrollbar and, as the floor of the same run, the median of the arrivals before
// it: the longest frame and the page's longest task (a 4 ms timer that comes late by that
// much) from the arrival to 300 ms after; and over the whole run how often the Message column
// (the one that fills the table) changed its width and how often a horizontal scrollbar came.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.connect(url, { endpoint: /^None/ });
  await ui.openEventsPane();

  const history = await ui.find("region", "Event History");
  const grid = await ui.waitFor(() => history.querySelector(".MuiDataGrid-root"), "the Event History table", 20000);
  const message = await ui.waitFor(() => grid.querySelector('[role="columnheader"][data-field="Message"]'), "the Message column", 20000);
  const rowCount = () => grid.querySelectorAll('[role="row"][data-id]').length;
  const hasScrollY = () => grid.style.getPropertyValue("--DataGrid-hasScrollY") === "1";

  // What the page does, frame by frame and task by task, with the time of each arrival.
  const frames = [];
  const tasks = [];
  const arrivals = [];
  let scrollbarAt;
  let running = true;
  let lastFrame = performance.now();
  const frame = (now) => {
    frames.push([lastFrame, now - lastFrame]);
    lastFrame = now;
    if (running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  let lastTick = performance.now();
  const ticker = setInterval(() => {
    const now = performance.now();
    tasks.push([lastTick, now - lastTick]);
    lastTick = now;
  }, 4);
  let rows = rowCount();
  let widths = 0;
  let width = Math.round(message.getBoundingClientRect().width);
  let horizontal = 0;
  // A horizontal scrollbar that comes and goes within one task leaves its trace in the records:
  // the grid's style as it was before each change, and the scrollbar's element added.
  const horizontalIn = (records) =>
    records.some(
      (record) =>
        (record.type === "attributes" && record.target === grid && /--DataGrid-hasScrollX: 1/.test(record.oldValue ?? "")) ||
        [...record.addedNodes].some((node) => node.classList?.contains("MuiDataGrid-scrollbar--horizontal")),
    );
  const watch = new MutationObserver((records) => {
    const now = performance.now();
    if (horizontalIn(records)) horizontal += 1;
    const count = rowCount();
    if (count > rows) arrivals.push(now);
    rows = count;
    if (scrollbarAt === undefined && hasScrollY()) scrollbarAt = arrivals[arrivals.length - 1] ?? now;
    const shownWidth = Math.round(message.getBoundingClientRect().width);
    if (shownWidth !== width && rows > 0) widths += 1;
    width = shownWidth;
    if (grid.style.getPropertyValue("--DataGrid-hasScrollX") === "1") horizontal += 1;
  });
  watch.observe(grid, { subtree: true, childList: true, attributes: true, attributeFilter: ["style"], attributeOldValue: true });

  await ui.click("button", "Add event monitored item");
  await ui.waitForText("Add Event MonitoredItem");
  for (const field of ["/Time", "/Severity", "/SourceName", "/EventType", "/Message"]) await ui.click("button", field);
  const dialog = await ui.waitFor(() => document.querySelector('[role="dialog"]'), "the item dialog");
  Array.from(dialog.querySelectorAll("button")).find((entry) => entry.textContent.trim() === "Add").click();
  await ui.waitFor(() => scrollbarAt !== undefined, "the vertical scrollbar of the Event History", 60000);
  const after = arrivals.length;
  await ui.waitFor(() => arrivals.length >= after + 3, "three events after the scrollbar", 20000);
  await new Promise((resolve) => setTimeout(resolve, 400));
  running = false;
  clearInterval(ticker);
  watch.disconnect();

  const longest = (list, from) => Math.round(Math.max(0, ...list.filter(([at, length]) => at + length >= from && at <= from + 300).map(([, length]) => length)));
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;
  const before = arrivals.filter((at) => at < scrollbarAt);
  return [
    `scrollbar arrival frame ${longest(frames, scrollbarAt)} ms, task ${longest(tasks, scrollbarAt)} ms`,
    `earlier arrivals median frame ${median(before.map((at) => longest(frames, at)))} ms, task ${median(before.map((at) => longest(tasks, at)))} ms (${before.length})`,
    `Message width changes ${widths}, horizontal scrollbar seen ${horizontal}`,
    `rows ${rowCount()}`,
  ].join("; ");
});
