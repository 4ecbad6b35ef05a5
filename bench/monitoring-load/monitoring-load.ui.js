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
  });
});
