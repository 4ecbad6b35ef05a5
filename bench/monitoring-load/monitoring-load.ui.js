// The page side of the monitoring load benchmark, against the node-opcua UI peer: the runner
// saved a connection to the peer whose workspace holds a subscription at 100 ms and __ITEMS__
// items on its Changing folder (100 ms sampling, values that change every 100 ms). The script
// connects to it as a user comes back to a saved connection, shows the DataChange pane, waits
// for every item and shows the __PANE__ pane. Then, while the values flow, it times the page's
// frames (requestAnimationFrame) for __SECONDS__ s, stays __HOLD__ s more for the memory
// samples (timing the frames still, for the whole run's figures), and replays data-change
// notifications the native side really sent through the page's own receiver, against
// JSON.parse of the same text. Returns one JSON line for monitoring_load_bench.py, which fills
// in the figures it reads from /proc.
const itemCount = __ITEMS__;
const frameSeconds = __SECONDS__;
const holdSeconds = __HOLD__;
// With XQ_BENCH_PROBE=1: what each animation-frame callback costs and writes to the document,
// and what the frames over 50 ms held (callbacks, native messages, the rest), for telling a long
// frame's work apart (the probe itself costs, so no figures with it).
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
  // What ran when, for telling apart what a long frame held: animation-frame callbacks, native
  // messages (with the microtasks their receipt set going), and whatever is left over (style,
  // layout, painting, garbage collection).
  const events = [];
  const receive = window.__xqNativeReceive;
  window.__xqNativeReceive = (raw) => {
    const start = performance.now();
    try {
      return receive(raw);
    } finally {
      queueMicrotask(() =>
        queueMicrotask(() => {
          const kind = typeof raw === "string" ? (raw.match(/^\{"kind":"(\w+)"(?:,"payload":\[\{"type":"(\w+)")?/) || []).slice(1).filter(Boolean).join(" ") : "";
          events.push({ what: "message " + (kind || "other"), start, ms: performance.now() - start, size: typeof raw === "string" ? raw.length : 0 });
        }),
      );
    }
  };
  // Timers set while probing: the page's own (health reads, clocks) and React's fallbacks.
  const timers = { setTimeout: window.setTimeout, setInterval: window.setInterval };
  for (const name of Object.keys(timers)) {
    window[name] = (callback, ...rest) =>
      timers[name].call(
        window,
        typeof callback !== "function"
          ? callback
          : (...args) => {
              const start = performance.now();
              try {
                return callback(...args);
              } finally {
                events.push({ what: name + " " + String(callback).slice(0, 30), start, ms: performance.now() - start });
              }
            },
        ...rest,
      );
  }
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
            events.push({ what: "frame callback " + mine.source.slice(0, 30), start, ms });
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
  // A full garbage collection shows by what it frees: every frame leaves an unreachable object
  // behind, and one that a second later is still there has outlived the young collections;
  // only a full one frees it. The frames in which such objects went are the frames it ran in.
  let young = [];
  let old = [];
  const collections = [];
  const frameEnded = (now) => {
    young.push({ at: now, ref: new WeakRef({}) });
    while (young.length > 0 && now - young[0].at > 1000) {
      const entry = young.shift();
      if (entry.ref.deref() !== undefined) old.push(entry);
    }
    const before = old.length;
    old = old.filter((entry) => entry.ref.deref() !== undefined);
    if (old.length < before) collections.push(now);
  };
  // `frames` holds the frame times as [start, end] pairs.
  const stop = (frames) => {
    window.requestAnimationFrame = original;
    window.__xqNativeReceive = receive;
    Object.assign(window, timers);
    observer.disconnect();
    const longFrames = frames
      .filter(([start, end]) => end - start > 50)
      .map(([start, end]) => {
        const inside = events.filter((event) => event.start >= start && event.start < end);
        const busy = inside.reduce((sum, event) => sum + event.ms, 0);
        const kinds = {};
        for (const event of inside) {
          const entry = (kinds[event.what] ||= { count: 0, ms: 0, longest: 0 });
          entry.count += 1;
          entry.ms += event.ms;
          entry.longest = Math.max(entry.longest, event.ms);
        }
        for (const entry of Object.values(kinds)) {
          entry.ms = Math.round(entry.ms);
          entry.longest = Math.round(entry.longest);
        }
        const fullCollection = collections.some((at) => at === end);
        return { ms: Math.round(end - start), script: Math.round(busy), rest: Math.round(end - start - busy), fullCollection, kinds };
      })
      .sort((a, b) => b.ms - a.ms)
      .slice(0, 8);
    const top = (map) => Object.fromEntries(Object.entries(map).sort((a, b) => b[1] - a[1]).slice(0, 12));
    return {
      totals: { ...totals, ms: Math.round(totals.ms), attributes: top(totals.attributes) },
      longest: longest.map((entry) => ({ ...entry, ms: Math.round(entry.ms), attributes: top(entry.attributes) })),
      longFrames,
      // Frames over 50 ms, and those of them in which a full collection ran, of all such frames.
      fullCollections: {
        frames: collections.length,
        long: collections.filter((at) => frames.some(([start, end]) => end === at && end - start > 50)).length,
        longFrames: frames.filter(([start, end]) => end - start > 50).length,
      },
      rows: document.querySelectorAll('[aria-label="DataChange MonitoredItems table"] [role="row"]').length,
      valueCells: document.querySelectorAll('[aria-label="DataChange MonitoredItems table"] [data-field="value"]').length,
    };
  };
  return { stop, frameEnded };
}
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  // Timed from the click on Connect: what comes before it is the script finding the saved entry.
  const restoreStart = await ui.connectSaved(url);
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

  const probe = probing ? frameProbe() : undefined;
  const frames = [];
  const spans = [];
  let last = performance.now();
  const frameStart = last;
  await new Promise((resolve) => {
    const tick = (now) => {
      frames.push(now - last);
      spans.push([last, now]);
      probe?.frameEnded(now);
      last = now;
      if (now - frameStart < frameSeconds * 1000) requestAnimationFrame(tick);
      else resolve();
    };
    requestAnimationFrame(tick);
  });
  const frameEnd = performance.now();
  const probed = probe?.stop(spans);
  window.__xqNativeReceive = receive;
  // Memory is sampled by the benchmark from /proc while the values keep flowing; the frames go
  // on being timed for the whole run, into a histogram of 0.1 ms steps made up front, so that
  // timing them keeps nothing that grows with the run.
  const histogram = new Uint32Array(2001);
  let runFrames = 0;
  let runMax = 0;
  let runOver100 = 0;
  const addFrame = (delta) => {
    histogram[Math.min(histogram.length - 1, Math.round(delta * 10))] += 1;
    runFrames += 1;
    runMax = Math.max(runMax, delta);
    if (delta > 100) runOver100 += 1;
  };
  for (const delta of frames) addFrame(delta);
  if (holdSeconds > 0) {
    const holdStart = performance.now();
    last = holdStart;
    await new Promise((resolve) => {
      const tick = (now) => {
        addFrame(now - last);
        last = now;
        if (now - holdStart < holdSeconds * 1000) requestAnimationFrame(tick);
        else resolve();
      };
      requestAnimationFrame(tick);
    });
  }
  const holdEnd = performance.timeOrigin + performance.now();
  const runQuantile = (q) => {
    let seen = 0;
    for (let step = 0; step < histogram.length; step += 1) {
      seen += histogram[step];
      if (seen > q * runFrames) return step / 10;
    }
    return runMax;
  };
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
    runFrames,
    runP95: runQuantile(0.95),
    runMax: Number(runMax.toFixed(1)),
    runOver100,
    messages: captured.length,
    itemsPerMessage: Math.round(items / captured.length),
    pagePerParse: Number(ratios[2].toFixed(2)),
    decodePerParse: Number(decodes[2].toFixed(2)),
    probe: probed,
  });
});
