// The page side of the restore benchmark, against the node-opcua UI peer: the runner saved a
// connection whose workspace monitors __ITEMS__ of the peer's Changing variables at 100 ms. The
// script connects, waits for every item on the DataChange pane and for live values, then loses
// the server (__LOSS__: "stop" freezes it, "kill" ends it and starts it again) and times the
// page while the connection comes back and the items are created again: the longest frame
// (requestAnimationFrame), the longest task (a 4 ms timer that fires late, as a user feels a
// stall), the frames over 100 ms, and for the long frames the native messages they held by kind
// and size. Returns one JSON line for restore_frames_bench.py.
const itemCount = __ITEMS__;
const loss = "__LOSS__";

function watchPage() {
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
  const tick = (now) => {
    frames.push([lastFrame, now]);
    lastFrame = now;
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  let longestTask = 0;
  let lastTick = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    longestTask = Math.max(longestTask, now - lastTick - 4);
    lastTick = now;
  }, 4);
  return () => {
    running = false;
    clearInterval(timer);
    longestTask = Math.max(longestTask, performance.now() - lastTick - 4);
    window.__xqNativeReceive = receive;
    const lengths = frames.map(([start, end]) => end - start);
    const long = frames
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
        return { ms: Math.round(end - start), kinds };
      });
    return {
      frameMax: Math.round(Math.max(...lengths)),
      framesOver100: lengths.filter((ms) => ms > 100).length,
      framesOver50: lengths.filter((ms) => ms > 50).length,
      taskMax: Math.round(longestTask),
      long,
    };
  };
}

xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.connectSaved(url);
  await ui.click("tab", "DataChange");
  const region = await ui.find("region", "DataChange MonitoredItems", 15000);
  const rowCount = () => Number(region.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) - 1;
  const valueCells = () => Array.from(region.querySelectorAll('[role="row"][data-rowindex] [data-field="value"][role="gridcell"]'));
  const allLive = () => {
    const cells = valueCells();
    return cells.length > 0 && cells.every((cell) => !cell.querySelector(".xq-stale-mark") && /\S/.test(cell.textContent) && cell.textContent.trim() !== "—");
  };
  const allStale = () => {
    const cells = valueCells();
    return cells.length > 0 && cells.every((cell) => cell.querySelector(".xq-stale-mark"));
  };
  await ui.waitFor(() => rowCount() >= itemCount, `the ${itemCount} saved items`, 60000);
  await ui.waitFor(allLive, "live values in the listed rows", 30000);
  await ui.sleep(3000);

  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const lostNote = "The connection to the server was lost. Retrying…";
  ui.request(loss === "kill" ? "peer-kill" : "peer-stop");
  // A frozen server is only silent: the rows are marked stale, and the connection rides the
  // freeze out (no restore) unless the server drops the session meanwhile.
  await ui.waitFor(() => note() === lostNote || (loss === "stop" && /has not answered/.test(note())), "the lost-connection note", 60000);
  await ui.waitFor(allStale, "the rows marked not live", 20000);
  if (rowCount() !== itemCount) throw new Error(`${rowCount()} rows while the connection was lost`);
  await ui.sleep(1000);

  const stop = watchPage();
  const begun = performance.now();
  ui.request(loss === "kill" ? "peer-start" : "peer-continue");
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection", 60000);
  await ui.waitFor(() => rowCount() === itemCount && allLive(), "every row live again", 60000);
  const restored = performance.now() - begun;
  // The work the restore set going goes on for a few frames after the rows are live.
  await ui.sleep(2000);
  const figures = stop();
  if (rowCount() !== itemCount) throw new Error(`${rowCount()} rows after the restore, not ${itemCount}`);
  return JSON.stringify({ loss, restoredMs: Math.round(restored), ...figures });
});
