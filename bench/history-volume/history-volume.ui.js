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
  // The read button says "Reading…" from the click until the render that takes the answer in:
  // the tasks before that render are the answer's hand-over (its parts read), that render and
  // those after it the display.
  const readButton = () => document.querySelector('.xq-service-pane button[type="submit"]');
  const answered = () => {
    let busySeen = false;
    return () => {
      const reading = readButton()?.textContent === "Reading…";
      busySeen ||= reading;
      return busySeen && !reading;
    };
  };
  const measure = async (action, until, what, shown, drawing = 0) => {
    let longestTask = 0;
    let handOver = 0;
    let display = 0;
    let seen = false;
    const since = performance.now();
    const gaps = [];
    let tick = since;
    const ticker = setInterval(() => {
      const now = performance.now();
      const gap = now - tick;
      longestTask = Math.max(longestTask, gap);
      if (shown && !seen) seen = shown();
      if (seen) display = Math.max(display, gap);
      else handOver = Math.max(handOver, gap);
      if (gap > 50) gaps.push(`${Math.round(tick - since)}+${Math.round(gap)}`);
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
        // The grid draws rows in view a turn or more after it was handed them, and may take them
        // in more than one step: the first page's display lasts until those are drawn.
        if (drawing > 0) {
          await ui.sleep(drawing);
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        }
      });
      return { took: Math.round(took), frame, task: Math.round(longestTask), handOver: Math.round(handOver), display: Math.round(display), gaps: gaps.join(" ") };
    } finally {
      clearInterval(ticker);
    }
  };

  const steps = [];
  steps.push(await measure(() => ui.click("button", "Read history"), () => idle() && total() === 10000, "the first page", answered(), 400));
  // Read again: the same first page into a table that has shown rows already.
  const again = await measure(async () => {
    await ui.click("button", "Read history");
    await ui.waitFor(() => !idle(), "the read under way", 20000).catch(() => undefined);
  }, () => idle() && total() === 10000, "the first page again");
  for (let loaded = 20000; loaded <= 150000; loaded += 10000) {
    steps.push(await measure(() => ui.click("button", "Load more"), () => idle() && total() === loaded, `${loaded} rows`, answered()));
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
  // The page's reading of one answer of 10,000 values, as the native side writes it: whole, as
  // one text in one task, against the parts of about 128 KiB it now sends, each a task of its own.
  const codec = window.__xqValueJson;
  const value = (index) => {
    const time = new Date(Date.UTC(2026, 0, 1) + index * 20).toISOString();
    return `{"UaType":11,"Value":${index},"SourceTimestamp":"${time}","ServerTimestamp":"${time}"}`;
  };
  const written = Array.from({ length: 10000 }, (_, index) => value(index));
  const whole = `{"kind":"result","payload":{"handle":1,"serviceResult":0,"result":{"values":[${written.join(",")}],"truncated":true,"continuationPoint":"AQ=="}}}`;
  const parts = [];
  for (let start = 0; start < written.length; ) {
    let end = start;
    for (let bytes = 0; end < written.length && bytes < 131072; end += 1) bytes += written[end].length + 1;
    parts.push(`{"kind":"resultPart","payload":{"handle":1,"values":[${written.slice(start, end).join(",")}]}}`);
    start = end;
  }
  const timed = (text) => {
    const started = performance.now();
    codec.parse(text);
    return performance.now() - started;
  };
  let wholeParse = Infinity;
  let partParse = Infinity;
  for (let round = 0; round < 3; round += 1) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    wholeParse = Math.min(wholeParse, timed(whole));
    let longestPart = 0;
    for (const part of parts) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      longestPart = Math.max(longestPart, timed(part));
    }
    partParse = Math.min(partParse, longestPart);
  }

  const loads = steps.slice(1);
  const longest = (key, list) => Math.max(...list.map((step) => step[key]));
  return [
    `read ${steps[0].took} ms (frame ${steps[0].frame}, task ${steps[0].task}, hand-over ${steps[0].handOver}, display ${steps[0].display}, tasks over 50 ms at ${steps[0].gaps || "none"})`,
    `read again ${again.took} ms (frame ${again.frame}, task ${again.task})`,
    `Load more median ${loads.map((s) => s.took).sort((a, b) => a - b)[Math.floor(loads.length / 2)]} ms, longest frame ${longest("frame", loads)}, longest task ${longest("task", loads)}, hand-over ${longest("handOver", loads)}, display ${longest("display", loads)}, tasks over 50 ms at ${loads.map((s) => s.gaps).filter(Boolean).join(" | ") || "none"}`,
    `scrolling frame ${scroll.frame}, task ${scroll.task}`,
    `paging frame ${paging.frame}, task ${paging.task} (to ${shownRange()}${stuck ? ", the page did not change" : ""})`,
    `reading a page of 10,000 values (${Math.round(whole.length / 1024)} KiB): whole ${wholeParse.toFixed(1)} ms, longest of ${parts.length} parts ${partParse.toFixed(1)} ms`,
    `rows ${total()}, first row "${first.slice(0, 60)}"`,
  ].join("; ");
});
