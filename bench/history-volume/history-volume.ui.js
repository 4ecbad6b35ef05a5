// The History pane at volume against peers/history_peer.mjs: a read of 10,000 values, then
// Load more until all 150,000 are in the table, then the table scrolled and paged. Prints for
// each step the time until the table shows it, the longest frame and the page's longest task
// (a 4 ms timer that comes late by that much).
xqUi.run(async (ui) => {
  const { peerUrl: url } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --peer --peer-script history_peer.mjs");
  await ui.connect(url, { endpoint: /^None/ });
  await ui.click("tab", "History");
  await ui.find("region", "History", 15000);
  await ui.expand("HistoryPeer", 30000);
  (await ui.waitFor(() => ui.all("treeitem", "Deep")[0], "Deep in the tree", 30000)).click();
  await ui.waitForText("No historical values loaded.", 10000);
  await ui.type("Maximum values", "10000");

  const total = () => {
    const line = document.querySelector(".xq-service-pane .MuiTablePagination-displayedRows");
    const match = line && /of ([\d,]+)/.exec(line.textContent);
    return match ? Number(match[1].replace(/,/g, "")) : document.querySelectorAll(".xq-service-pane .MuiDataGrid-row").length;
  };
  const idle = () => ui.all("button", "Reading…").length === 0;
  const measure = async (action, until, what) => {
    let longestTask = 0;
    const since = performance.now();
    const gaps = [];
    let tick = since;
    const ticker = setInterval(() => {
      const now = performance.now();
      longestTask = Math.max(longestTask, now - tick);
      if (now - tick > 50) gaps.push(`${Math.round(tick - since)}+${Math.round(now - tick)}`);
      tick = now;
    }, 4);
    let took = 0;
    try {
      const frame = await ui.longestFrame(async () => {
        await action();
        await ui.waitFor(until, what, 120000);
        took = performance.now() - since;
        // Two frames after: what the table drew once it had the rows.
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      });
      return { took: Math.round(took), frame, task: Math.round(longestTask), gaps: gaps.join(" ") };
    } finally {
      clearInterval(ticker);
    }
  };

  const steps = [];
  steps.push(await measure(() => ui.click("button", "Read history"), () => idle() && total() === 10000, "the first page"));
  // Read again: the same first page into a table that has shown rows already.
  const again = await measure(async () => {
    await ui.click("button", "Read history");
    await ui.waitFor(() => !idle(), "the read under way", 20000).catch(() => undefined);
  }, () => idle() && total() === 10000, "the first page again");
  for (let loaded = 20000; loaded <= 150000; loaded += 10000) {
    steps.push(await measure(() => ui.click("button", "Load more"), () => idle() && total() === loaded, `${loaded} rows`));
  }
  const first = document.querySelector(".xq-service-pane .MuiDataGrid-row")?.textContent ?? "";
  // Scrolling the page of rows, then the next pages of the table.
  const scroller = document.querySelector(".xq-service-pane .MuiDataGrid-virtualScroller");
  const scroll = await measure(async () => {
    for (let step = 0; step < 20; step += 1) {
      scroller.scrollTop = step % 2 === 0 ? scroller.scrollHeight : 0;
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
  }, () => true, "scrolled");
  // Each click waits for the table to show the next page; a build whose pager does not move
  // is told as such rather than failing the comparison.
  const shownRange = () => document.querySelector(".xq-service-pane .MuiTablePagination-displayedRows")?.textContent ?? "";
  let stuck = false;
  const paging = await measure(async () => {
    for (let step = 0; step < 5 && !stuck; step += 1) {
      const before = shownRange();
      document.querySelector('.xq-service-pane button[aria-label="Go to next page"]').click();
      await ui.waitFor(() => shownRange() !== before, `page ${step + 2}`, 5000).catch(() => (stuck = true));
    }
  }, () => true, "paged");
  const loads = steps.slice(1);
  const longest = (key, list) => Math.max(...list.map((step) => step[key]));
  return [
    `read ${steps[0].took} ms (frame ${steps[0].frame}, task ${steps[0].task}, tasks over 50 ms at ${steps[0].gaps || "none"})`,
    `read again ${again.took} ms (frame ${again.frame}, task ${again.task})`,
    `Load more median ${loads.map((s) => s.took).sort((a, b) => a - b)[Math.floor(loads.length / 2)]} ms, longest frame ${longest("frame", loads)}, longest task ${longest("task", loads)}, tasks over 50 ms at ${loads.map((s) => s.gaps).filter(Boolean).join(" | ") || "none"}`,
    `scrolling frame ${scroll.frame}, task ${scroll.task}`,
    `paging frame ${paging.frame}, task ${paging.task} (to ${shownRange()}${stuck ? ", the page did not change" : ""})`,
    `rows ${total()}, first row "${first.slice(0, 60)}"`,
  ].join("; ");
});
