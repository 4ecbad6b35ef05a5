// A peer that stops answering, then one that is killed and started again, while an item is
// monitored: the window's note says how long the server has not answered and the item's value
// is marked stale with its status and time; both clear once the peer answers again. A killed
// peer gives the note that the connection was lost and is retried, and once the peer is back
// the connection and the item return by themselves.
// A failure names the step it came in; a wait the program's own limit on a script ends is
// named by the program.
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => silentServer(ui).catch((error) => {
  throw new Error(`${step}: ${error && error.message ? error.message : error}`);
}));

async function silentServer(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  const shot = async (name) => {
    if (!window.__xqUiTest.screenshotRequest) return;
    ui.request("screenshot-" + name);
    await ui.sleep(1500);  // only for the picture: the runner takes it as it reads the request
  };
  await ui.connect(url, { endpoint: /None/ });

  const treeItem = (name) => ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`);
  mark("expanding the tree");
  const peer = await treeItem("UiPeer");
  if (peer.getAttribute("aria-expanded") !== "true") peer.querySelector(".xq-tree-toggle").click();
  const variable = await treeItem("Historized");

  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems");
  mark("monitoring Historized");
  await ui.dragAndDrop(variable, items);
  const row = () => Array.from(items.querySelectorAll('[role="row"]')).find((entry) => entry.textContent.includes("Historized"));
  const valueCell = () => row()?.querySelector('[data-field="value"][role="gridcell"]');
  await ui.waitFor(() => /[0-9]/.test(valueCell()?.textContent || ""), "a first value");

  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const staleMark = () => valueCell()?.querySelector(".xq-stale-mark");
  if (note() !== "") throw new Error("a note while the server answers: " + note());

  mark("stopping the peer");
  const valueAtStop = valueCell().textContent;
  const stoppedAt = performance.now();
  ui.request("peer-stop");
  await ui.waitFor(() => /^The server has not answered for \d+ s$/.test(note()), "the silent-server note");
  const noteAfter = Math.round(performance.now() - stoppedAt);
  await ui.waitFor(() => staleMark(), "the stale mark on the value");
  const detail = valueCell().querySelector(".xq-stale-detail")?.textContent || "";
  if (!/Good · \d\d:\d\d:\d\d/.test(detail)) {
    throw new Error("the stale value shows no status and time: " + JSON.stringify(detail));
  }
  const first = note();
  await ui.waitFor(() => note() !== first && /has not answered/.test(note()), "the note counting on");
  await shot("silent");

  mark("resuming the peer");
  ui.request("peer-continue");
  // This stack drops a channel that answers a request it had given up on, so the resumed
  // peer may be reconnected first: the step ends once new values arrive on a settled window.
  await ui.waitFor(() => note() === "" && !staleMark() && ui.all("button", "Disconnect").length > 0 &&
    /[0-9]/.test(valueCell()?.textContent || "") && valueCell().textContent !== valueAtStop &&
    ui.all("treeitem", "Historized").length > 0, "the note and the mark to clear, and new values", ui.hangTimeout)
    .catch((error) => {
      throw new Error(error.message + ": " + JSON.stringify({ note: note(), stale: Boolean(staleMark()),
        disconnect: ui.all("button", "Disconnect").length, value: valueCell()?.textContent, valueAtStop,
        tree: ui.all("treeitem").map((item) => item.textContent) }));
    });

  mark("killing the peer");
  ui.request("peer-kill");
  await ui.waitFor(() => note() === "The connection to the server was lost. Retrying…", "the lost-connection note");
  await shot("lost");
  // What the user set up stays in view while the connection is retried, marked as not live.
  if (!row()) throw new Error("the item left the list when the connection was lost");
  await ui.waitFor(() => valueCell()?.querySelector(".xq-stale-mark")?.textContent === "Not live", "the not-live mark");
  if (ui.all("treeitem", "Historized").length === 0) throw new Error("the tree collapsed when the connection was lost");
  mark("starting the peer again");
  ui.request("peer-start");
  // The program's own retries, 30 s apart once the server has been gone a while, bring the
  // connection back; a loaded machine slows the peer's start and the retries themselves.
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection", ui.untilTheProgramsLimit);
  await ui.waitFor(() => /[0-9]/.test(valueCell()?.textContent || "") && !staleMark(), "the item monitored again");
  if (items.querySelectorAll('[role="row"]').length !== 2) throw new Error("the item is listed twice after the reconnection");
  await ui.waitFor(() => ui.all("treeitem", "Historized").length > 0, "the tree's open branches again");
  return `note ${noteAfter} ms after the stop request`;
}
