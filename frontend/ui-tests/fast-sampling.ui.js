// 200 items sampled every 10 ms (the UI peer's first 200 Changing variables, changing every 10 ms
// with XQ_UI_PEER_CHANGING=fast), added as the Data Change window adds items, on a subscription
// publishing every 50 ms: every item is listed with a value that goes on changing, text typed
// with the real keyboard into the location field meanwhile arrives whole, and the window goes on
// presenting frames (its longest frame and longest task, and the values a second, are printed).
// A failure, and the program's limit on a script, name the step the script was in.
const mark = (name) => xqUi.step(name);
xqUi.run((ui) => fastSampling(ui));

async function fastSampling(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  const itemCount = 200;
  const hex = (text) => Array.from(new TextEncoder().encode(text), (byte) => byte.toString(16).padStart(2, "0")).join("");
  mark("connecting");
  await ui.connect(url, { endpoint: /^None/ });
  const act = (payload) => window.__xqWorkspaceReceive(JSON.stringify({ kind: "action", payload, workspace: "monitoring" }));
  act({ type: "addSubscription", settings: { publishingInterval: 50 } });
  await ui.click("tab", "DataChange");
  const subscriptions = await ui.find("region", "Subscriptions");
  const rowCount = (region) => Number(region.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) - 1;
  await ui.waitFor(() => rowCount(subscriptions) > 0, "the subscription");
  const items = await ui.find("region", "DataChange MonitoredItems");
  mark("adding the items");
  // One at a time, as the controller takes one addition while it is not busy.
  for (let i = 0; i < itemCount; i += 1) {
    const name = "Changing" + String(i).padStart(4, "0");
    await ui.waitFor(() => !ui.all("button", "Add item")[0]?.disabled, `the monitoring to take item ${i}`);
    act({ type: "addDataChange", settings: { nodeId: "ns=1;s=" + name, label: name, browseName: name, nodeClass: 2, attributeId: 13, samplingInterval: 10 } });
    await ui.waitFor(() => rowCount(items) > i, `item ${name}`);
  }

  mark("the values flowing");
  // The values that reach the page, counted over the typing below.
  let values = 0;
  const receive = window.__xqNativeReceive;
  window.__xqNativeReceive = (raw) => {
    if (typeof raw === "string" && raw.startsWith('{"kind":"notification"')) values += (raw.match(/"type":"dataChange"/g) || []).length;
    return receive(raw);
  };
  const firstValue = () => {
    const row = items.querySelector('[role="row"][data-rowindex]');
    return row?.querySelector('[data-field="value"][role="gridcell"]')?.textContent ?? "";
  };
  const seen = firstValue();
  await ui.waitFor(() => /\d/.test(firstValue()) && firstValue() !== seen, "the first row's value to change");

  mark("typing while the values flow");
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus(), "the window to have the keyboard focus");
  const field = await ui.find("textbox", "OPC UA location");
  field.focus();
  field.select();
  await ui.waitFor(() => document.activeElement === field, "the keyboard in the location field");
  const text = "/Objects/UiPeer/Changing/Changing0199";
  let longestTask = 0;
  let last = performance.now();
  let timing = true;
  const tick = () => {
    const now = performance.now();
    longestTask = Math.max(longestTask, now - last - 10);
    last = now;
    if (timing) setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  const countedFrom = performance.now();
  const valuesBefore = values;
  const frame = await ui.longestFrame(async () => {
    ui.request("type-" + hex(text));
    await ui.waitFor(() => field.value === text, "the text typed whole", ui.hangTimeout)
      .catch(() => Promise.reject(new Error(`the location field holds ${JSON.stringify(field.value)}`)));
    await ui.sleep(2000);
  });
  timing = false;
  const perSecond = Math.round(((values - valuesBefore) * 1000) / (performance.now() - countedFrom));
  if (rowCount(items) !== itemCount) throw new Error(`${rowCount(items)} items listed of ${itemCount}`);
  return `${itemCount} items at 10 ms, ${perSecond} values a second; typed whole; longest frame ${frame} ms, longest task ${Math.round(longestTask)} ms`;
}
