// The page side of the monitoring load benchmark, against the node-opcua UI peer: a
// subscription at 100 ms and __ITEMS__ items on its Changing folder (100 ms sampling, values
// that change every 100 ms), the DataChange pane shown. Then, while the values flow, it times
// the page's frames (requestAnimationFrame) for __SECONDS__ s, and replays data-change
// notifications the native side really sent through the page's own receiver, against
// JSON.parse of the same text. Returns one JSON line for monitoring_load_bench.py, which
// fills in the two numbers (the program gives a script a minute in all).
const itemCount = __ITEMS__;
const frameSeconds = __SECONDS__;
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.connect(url, { endpoint: /^None/ });
  await ui.click("tab", "DataChange");
  const itemsRegion = await ui.find("region", "DataChange MonitoredItems", 15000);
  const subscriptionsRegion = await ui.find("region", "Subscriptions", 15000);
  const rowCount = (region) => Number(region.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) - 1;
  // What the Data Change window sends the main window: the same actions a user takes there.
  const act = (payload) => window.__xqWorkspaceReceive(JSON.stringify({ kind: "action", payload, workspace: "monitoring" }));

  act({ type: "addSubscription", settings: { publishingInterval: 100 } });
  await ui.waitFor(() => rowCount(subscriptionsRegion) >= 1, "the subscription", 15000);
  // The pane takes one addition at a time; each is awaited frame by frame (ui.waitFor's 50 ms
  // steps would take most of the time the program gives a script).
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const addStart = performance.now();
  for (let i = 0; i < itemCount; i += 1) {
    const name = "Changing" + String(i).padStart(4, "0");
    act({ type: "addDataChange", settings: { nodeId: "ns=1;s=" + name, label: name, browseName: name, nodeClass: 2, attributeId: 13, samplingInterval: 100 } });
    const deadline = performance.now() + 15000;
    while (rowCount(itemsRegion) < i + 1) {
      if (performance.now() > deadline) throw new Error("item " + (i + 1) + " did not come");
      await nextFrame();
    }
  }
  const addSeconds = (performance.now() - addStart) / 1000;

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
