// The page side of the restore benchmark, against the node-opcua UI peer: the runner saved a
// connection whose workspace monitors __ITEMS__ of the peer's Changing variables at 100 ms. In
// the modes "stop" (the server frozen and resumed) and "kill" (ended and started again) the
// script connects, waits for every item on the DataChange pane and for live values, then loses
// the server and times the page while the connection comes back and the items are created
// again; in the mode "connect" it times the first connection of the saved workspace instead.
// It measures the longest frame (requestAnimationFrame), the longest task (a 4 ms timer that
// fires late, as a user feels a stall), the frames over 100 ms, and for the long frames the
// native messages they held by kind and size. With __PROBE__ true a long frame also says where
// its time went: the scripts of its tasks and frame callbacks, the drawing step after them
// (style, layout, paint), and the rows and nodes each table added or removed. Returns one JSON
// line for restore_frames_bench.py.
const itemCount = __ITEMS__;
const loss = "__LOSS__";
const probe = __PROBE__;

// The table or section a changed node belongs to, by its accessible name.
function placeOf(node) {
  const element = node.nodeType === 1 ? node : node.parentElement;
  const owner = element && element.closest('[role="grid"][aria-label], section[aria-label], [role="dialog"]');
  if (!owner) return "page";
  return owner.getAttribute("aria-label") || owner.getAttribute("role");
}

// `rows` counts the DataChange rows: the frames until the first of the items is listed again
// in the emptied table (the connection coming up, the lists emptied, the tree browsed again)
// are counted apart from those of the rows coming in.
function watchPage(rows) {
  const origin = performance.now();
  const messages = [];
  const receive = window.__xqNativeReceive;
  window.__xqNativeReceive = (raw) => {
    const start = performance.now();
    const kind = typeof raw === "string"
      ? (raw.match(/^\{"kind":"(\w+)"(?:,"payload":\[?\{"type":"(\w+)")?/) || []).slice(1).filter(Boolean).join(" ")
      : "other";
    try {
      return receive(raw);
    } finally {
      // What the message set going in microtasks belongs to it.
      queueMicrotask(() => queueMicrotask(() => {
        messages.push({ kind, start, ms: performance.now() - start, size: typeof raw === "string" ? raw.length : 0 });
      }));
    }
  };
  const frames = [];
  let running = true;
  let lastFrame = performance.now();
  // With the probe: the frame callbacks' time, when each drawing step ended, and DOM changes.
  const callbacks = [];
  const drawn = [];
  const changes = [];
  const attributeNames = {};
  const requestFrame = window.requestAnimationFrame;
  let observer;
  if (probe) {
    window.requestAnimationFrame = (callback) =>
      requestFrame.call(window, (now) => {
        const start = performance.now();
        try {
          return callback(now);
        } finally {
          callbacks.push({ start, ms: performance.now() - start });
        }
      });
    observer = new MutationObserver((records) => {
      const at = performance.now();
      for (const record of records) {
        const place = placeOf(record.target);
        const rows = (nodes) => Array.from(nodes).filter((node) => node.nodeType === 1 && node.getAttribute("role") === "row").length;
        if (record.type === "attributes") attributeNames[record.attributeName] = (attributeNames[record.attributeName] || 0) + 1;
        changes.push({ at, place, added: record.addedNodes.length, removed: record.removedNodes.length, rows: rows(record.addedNodes) - rows(record.removedNodes), attributes: record.type === "attributes" ? 1 : 0 });
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true });
  }
  // A node resized in each frame callback: its resize is seen once the frame is laid out.
  const laidOut = [];
  const gauge = document.createElement("div");
  let resized;
  if (probe) {
    gauge.style.cssText = "position:fixed;left:0;top:0;height:1px;width:1px;visibility:hidden;pointer-events:none";
    document.body.appendChild(gauge);
    resized = new ResizeObserver(() => laidOut.push(performance.now()));
    resized.observe(gauge);
  }
  const afterDrawing = new MessageChannel();
  afterDrawing.port1.onmessage = () => drawn.push(performance.now());
  let emptiedAt;
  let listedAt;
  const tick = (now) => {
    frames.push([lastFrame, now]);
    lastFrame = now;
    if (listedAt === undefined) {
      const count = rows();
      if (count === 0) emptiedAt ??= now;
      else if (emptiedAt !== undefined) listedAt = now;
    }
    // Posted from the first frame callback, it runs once the frame is drawn.
    if (probe) {
      afterDrawing.port2.postMessage(0);
      gauge.style.width = gauge.style.width === "1px" ? "2px" : "1px";
    }
    if (running) requestFrame.call(window, tick);
  };
  requestFrame.call(window, tick);
  // How late each timer fired, by when it did.
  const lateness = [];
  let lastTick = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    lateness.push([now, now - lastTick - 4]);
    lastTick = now;
  }, 4);
  // Counts what happened from `from` on (the whole watch by default).
  return (from = origin) => {
    running = false;
    clearInterval(timer);
    const now = performance.now();
    lateness.push([now, now - lastTick - 4]);
    const longestTask = Math.max(0, ...lateness.filter(([at]) => at > from).map(([, late]) => late));
    window.__xqNativeReceive = receive;
    window.requestAnimationFrame = requestFrame;
    observer?.disconnect();
    resized?.disconnect();
    gauge.remove();
    afterDrawing.port1.close();
    const counted = frames.filter(([, end]) => end > from);
    const lengths = counted.map(([start, end]) => end - start);
    // The frame that draws the first rows belongs to them.
    const longestOf = (list) => Math.round(Math.max(0, ...list.map(([start, end]) => end - start)));
    const split = listedAt === undefined ? {} : {
      upFrameMax: longestOf(counted.filter(([, end]) => end < listedAt)),
      fillFrameMax: longestOf(counted.filter(([, end]) => end >= listedAt)),
      listedMs: Math.round(listedAt - from),
    };
    const long = counted
      .filter(([start, end]) => end - start > 50)
      .sort((a, b) => (b[1] - b[0]) - (a[1] - a[0]))
      .slice(0, 8)
      .map(([start, end]) => {
        const inside = messages.filter((entry) => entry.start >= start && entry.start < end);
        const kinds = {};
        for (const entry of inside) {
          const into = (kinds[entry.kind] ||= { count: 0, ms: 0, longest: 0, bytes: 0 });
          into.count += 1;
          into.ms += entry.ms;
          into.longest = Math.max(into.longest, entry.ms);
          into.bytes += entry.size;
        }
        for (const entry of Object.values(kinds)) {
          entry.ms = Math.round(entry.ms);
          entry.longest = Math.round(entry.longest);
        }
        if (!probe) return { ms: Math.round(end - start), kinds };
        const at = Math.round(start - from);
        // The frame [start, end] runs from a frame callback to the next: that frame's drawing
        // step (its callbacks, then style, layout and paint), then the tasks until the next.
        const sum = (list) => Math.round(list.reduce((total, entry) => total + entry.ms, 0));
        const drawingEnd = Math.min(drawn.find((at) => at >= start) ?? end, end);
        const layoutEnd = Math.min(laidOut.find((at) => at >= start) ?? drawingEnd, drawingEnd);
        const places = {};
        for (const change of changes.filter((entry) => entry.at >= start && entry.at < end)) {
          const into = (places[change.place] ||= { added: 0, removed: 0, rows: 0, attributes: 0 });
          into.added += change.added;
          into.removed += change.removed;
          into.rows += change.rows;
          into.attributes += change.attributes;
        }
        return {
          ms: Math.round(end - start),
          at,
          kinds,
          drawing: Math.round(drawingEnd - start),
          laidOut: Math.round(layoutEnd - start),
          drawingScripts: sum(callbacks.filter((entry) => entry.start >= start && entry.start < drawingEnd)),
          taskScripts: sum(inside.filter((entry) => entry.start >= drawingEnd)),
          places,
          // The page thread held for over 16 ms: [from, to] in the frame.
          held: lateness
            .filter(([at, late]) => late > 16 && at - late - 4 < end && at > start)
            .map(([at, late]) => [Math.round(at - late - 4 - start), Math.round(at - start)]),
          changedAt: [...new Set(changes.filter((entry) => entry.at >= start && entry.at < end).map((entry) => Math.round(entry.at - start)))],
          tasksAt: inside.map((entry) => [Math.round(entry.start - start), Math.round(entry.ms)]).filter(([, ms]) => ms >= 2),
        };
      });
    // When the connection came back: the last state the page was told before the end.
    const states = messages.filter((entry) => entry.kind === "notification clientState" && entry.start > from);
    return {
      stateMs: states.length > 0 ? Math.round(states[states.length - 1].start - from) : 0,
      attributeNames,
      ...split,
      frameMax: Math.round(Math.max(...lengths)),
      framesOver100: lengths.filter((ms) => ms > 100).length,
      framesOver50: lengths.filter((ms) => ms > 50).length,
      taskMax: Math.round(longestTask),
      long,
    };
  };
}

// The frames of a stretch of steady values: their 95th percentile, the longest and how many
// were over 50 ms, so that the value updates after a restore compare with those before it.
function steadyFrames(ms) {
  return new Promise((resolve) => {
    const lengths = [];
    let last;
    const end = performance.now() + ms;
    const tick = (now) => {
      if (last !== undefined) lengths.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(tick);
      else {
        const sorted = [...lengths].sort((a, b) => a - b);
        resolve({
          p95: Math.round(sorted[Math.floor(sorted.length * 0.95)] ?? 0),
          max: Math.round(sorted[sorted.length - 1] ?? 0),
          over50: sorted.filter((length) => length > 50).length,
        });
      }
    };
    requestAnimationFrame(tick);
  });
}

xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  const regionOf = () => ui.all("region", "DataChange MonitoredItems")[0];
  const rowCount = () => Number(regionOf()?.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) - 1;
  const valueCells = () => Array.from(regionOf()?.querySelectorAll('[role="row"][data-rowindex] [data-field="value"][role="gridcell"]') || []);
  const allLive = () => {
    const cells = valueCells();
    return cells.length > 0 && cells.every((cell) => !cell.querySelector(".xq-stale-mark") && /\S/.test(cell.textContent) && cell.textContent.trim() !== "—");
  };
  const allStale = () => {
    const cells = valueCells();
    return cells.length > 0 && cells.every((cell) => cell.querySelector(".xq-stale-mark"));
  };
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";

  if (loss === "connect") {
    // The DataChange pane is shown first, so that the rows are drawn as they come; what is
    // counted runs from the click on Connect.
    await ui.waitForSelector("[data-xq-workbench]");
    await ui.dismissWelcome();
    await ui.click("tab", "DataChange");
    await ui.find("region", "DataChange MonitoredItems", 15000);
    await ui.sleep(1000);
    const stop = watchPage(rowCount);
    const begun = await ui.connectSaved(url);
    await ui.waitFor(() => rowCount() === itemCount && allLive(), "every row live", 60000);
    const restored = performance.now() - begun;
    await ui.sleep(2000);
    const figures = stop(begun);
    const steadyAfter = await steadyFrames(4000);
    if (rowCount() !== itemCount) throw new Error(`${rowCount()} rows after the connection, not ${itemCount}`);
    return JSON.stringify({ loss, restoredMs: Math.round(restored), steadyAfter, ...figures });
  }

  await ui.connectSaved(url);
  await ui.click("tab", "DataChange");
  await ui.find("region", "DataChange MonitoredItems", 15000);
  await ui.waitFor(() => rowCount() >= itemCount, `the ${itemCount} saved items`, 60000);
  await ui.waitFor(allLive, "live values in the listed rows", 30000);
  await ui.sleep(1000);
  const steadyBefore = await steadyFrames(4000);

  const lostNote = "The connection to the server was lost. Retrying…";
  ui.request(loss === "kill" ? "peer-kill" : "peer-stop");
  // A frozen server is only silent: the rows are marked stale, and the connection rides the
  // freeze out (no restore) unless the server drops the session meanwhile.
  await ui.waitFor(() => note() === lostNote || (loss === "stop" && /has not answered/.test(note())), "the lost-connection note", 60000);
  await ui.waitFor(allStale, "the rows marked not live", 20000);
  if (rowCount() !== itemCount) throw new Error(`${rowCount()} rows while the connection was lost`);
  await ui.sleep(1000);

  const stop = watchPage(rowCount);
  const begun = performance.now();
  ui.request(loss === "kill" ? "peer-start" : "peer-continue");
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection", 60000);
  await ui.waitFor(() => rowCount() === itemCount && allLive(), "every row live again", 60000);
  const restored = performance.now() - begun;
  // The work the restore set going goes on for a few frames after the rows are live.
  await ui.sleep(2000);
  const figures = stop();
  const steadyAfter = await steadyFrames(4000);
  if (rowCount() !== itemCount) throw new Error(`${rowCount()} rows after the restore, not ${itemCount}`);
  return JSON.stringify({ loss, restoredMs: Math.round(restored), steadyBefore, steadyAfter, ...figures });
});
