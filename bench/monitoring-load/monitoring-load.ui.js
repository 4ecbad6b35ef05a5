// The page side of the monitoring load benchmark, against the node-opcua UI peer: the runner
// saved a connection to the peer whose workspace holds a subscription at 100 ms and __ITEMS__
// items on its Changing folder (100 ms sampling, values that change every 100 ms). The script
// connects to it as a user comes back to a saved connection, shows the DataChange pane, waits
// for every item and shows the __PANE__ pane. Then, while the values flow, it times the page's
// frames (requestAnimationFrame) for __SECONDS__ s, stays __HOLD__ s more for the memory
// samples, and replays data-change notifications the native side really sent through the
// page's own receiver, against JSON.parse of the same text. Returns one JSON line for
// monitoring_load_bench.py, which fills in the figures it reads from /proc.
const itemCount = __ITEMS__;
const frameSeconds = __SECONDS__;
const holdSeconds = __HOLD__;
// With XQ_BENCH_PROBE=1: what each animation-frame callback costs and writes to the document,
// for telling a long value frame's work apart (the probe itself costs, so no figures with it).
const probing = __PROBE__;

function frameProbe() {
  // Records the observer delivers by itself belong to the callback that ran last.
  let delivered = [];
  const observer = new MutationObserver((records) => delivered.push(...records));
  const take = () => {
    const records = [...delivered, ...observer.takeRecords()];
    delivered = [];
    return records;
  };
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  const longest = [];
  const totals = { callbacks: 0, ms: 0, text: 0, added: 0, removed: 0, attributes: {} };
  const count = (records, into) => {
    for (const record of records) {
      if (record.type === "characterData") into.text += 1;
      else if (record.type === "childList") {
        into.added += record.addedNodes.length;
        into.removed += record.removedNodes.length;
      } else {
        const target = record.target;
        const cls = typeof target.className === "string" ? target.className.split(" ")[0] : "";
        const key = record.attributeName + "@" + (target.getAttribute?.("data-field") || cls || target.tagName);
        into.attributes[key] = (into.attributes[key] || 0) + 1;
      }
    }
  };
  const original = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    original((now) => {
      count(take(), { text: 0, added: 0, removed: 0, attributes: {} });
      const start = performance.now();
      try {
        callback(now);
      } finally {
        // React renders what the callback set going in microtasks behind it.
        queueMicrotask(() =>
          queueMicrotask(() => {
            const ms = performance.now() - start;
            const mine = { ms, text: 0, added: 0, removed: 0, attributes: {}, source: String(callback).slice(0, 60) };
            count(take(), mine);
            totals.callbacks += 1;
            totals.ms += ms;
            totals.text += mine.text;
            totals.added += mine.added;
            totals.removed += mine.removed;
            for (const [key, n] of Object.entries(mine.attributes)) totals.attributes[key] = (totals.attributes[key] || 0) + n;
            longest.push(mine);
            longest.sort((a, b) => b.ms - a.ms);
            longest.length = Math.min(longest.length, 6);
          }),
        );
      }
    });
  return () => {
    window.requestAnimationFrame = original;
    observer.disconnect();
    const top = (map) => Object.fromEntries(Object.entries(map).sort((a, b) => b[1] - a[1]).slice(0, 12));
    return {
      totals: { ...totals, ms: Math.round(totals.ms), attributes: top(totals.attributes) },
      longest: longest.map((entry) => ({ ...entry, ms: Math.round(entry.ms), attributes: top(entry.attributes) })),
      rows: document.querySelectorAll('[aria-label="DataChange MonitoredItems table"] [role="row"]').length,
      valueCells: document.querySelectorAll('[aria-label="DataChange MonitoredItems table"] [data-field="value"]').length,
    };
  };
}
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  const restoreStart = performance.now();
  await ui.connectSaved(url);
  await ui.click("tab", "DataChange");
  const itemsRegion = await ui.find("region", "DataChange MonitoredItems", 15000);
  const rowCount = (region) => Number(region.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) - 1;
  await ui.waitFor(() => rowCount(itemsRegion) >= itemCount, `the ${itemCount} saved items`, 60000);
  const addSeconds = (performance.now() - restoreStart) / 1000;
  // The pane the frames are timed on, once every item is listed.
  if ("__PANE__" !== "DataChange") await ui.click("tab", "__PANE__");

  // Real notifications, as the native side sends them, for the replay below.
  const receive = window.__xqNativeReceive;
  const captured = [];
  window.__xqNativeReceive = (raw) => {
    if (captured.length < 40 && typeof raw === "string" && raw.startsWith('{"kind":"notification","payload":[{"type":"dataChange"')) captured.push(raw);
    return receive(raw);
  };

  const stopProbe = probing ? frameProbe() : undefined;
  const frames = [];
  let last = performance.now();
  const frameStart = last;
  await new Promise((resolve) => {
    const tick = (now) => {
      frames.push(now - last);
      last = now;
      if (now - frameStart < frameSeconds * 1000) requestAnimationFrame(tick);
      else resolve();
    };
    requestAnimationFrame(tick);
  });
  const frameEnd = performance.now();
  const probe = stopProbe?.();
  window.__xqNativeReceive = receive;
  // Memory is sampled by the benchmark from /proc while the values keep flowing.
  if (holdSeconds > 0) await ui.sleep(holdSeconds * 1000);
  const holdEnd = performance.timeOrigin + performance.now();
  if (captured.length === 0) throw new Error("no data-change notification arrived");

  // The page's cost per message: its receiver (decode, checks, listeners, the item list)
  // through the microtask it queues, against JSON.parse of the same text. The page's clock
  // ticks in whole milliseconds, longer than one message takes, so each figure times a pass
  // over all the messages; the passes alternate, after one pass of each to warm up.
  const ratios = [];
  let items = 0;
  for (const raw of captured) items += JSON.parse(raw).payload.length;
  const decodes = [];
  const codec = window.__xqValueJson;
  const timed = async (pass) => {
    const start = performance.now();
    await pass();
    return performance.now() - start;
  };
  const parsePass = () => {
    for (const raw of captured) JSON.parse(raw);
  };
  // The decode alone (the bridge's codec, number texts included), to tell it from the checks
  // and listeners behind it.
  const decodePass = () => {
    for (const raw of captured) codec.parse(raw);
  };
  // Every message's microtask runs before the one this pass awaits.
  const pagePass = async () => {
    for (const raw of captured) receive(raw);
    await Promise.resolve();
  };
  for (let round = 0; round < 6; round += 1) {
    const parse = await timed(parsePass);
    const decode = await timed(decodePass);
    const page = await timed(pagePass);
    // Let the frame the values asked for run between the passes, as it would between messages.
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (round === 0) continue;
    ratios.push(page / parse);
    decodes.push(decode / parse);
  }
  ratios.sort((a, b) => a - b);
  decodes.sort((a, b) => a - b);

  const sorted = [...frames].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return JSON.stringify({
    addSeconds: Number(addSeconds.toFixed(2)),
    frameWindow: [performance.timeOrigin + frameStart, performance.timeOrigin + frameEnd],
    holdEnd,
    frames: frames.length,
    frameP50: Number(at(0.5).toFixed(1)),
    frameP95: Number(at(0.95).toFixed(1)),
    frameMax: Number(sorted[sorted.length - 1].toFixed(1)),
    framesOver100: frames.filter((delta) => delta > 100).length,
    messages: captured.length,
    itemsPerMessage: Math.round(items / captured.length),
    pagePerParse: Number(ratios[2].toFixed(2)),
    decodePerParse: Number(decodes[2].toFixed(2)),
    probe,
  });
});
