// The UI peer killed and started again while the detached Data Changes and Log History windows
// are open and 1,000 restored items change every 100 ms (XQ_UI_PEER_CHANGING=1, --peer-workspace
// 1000): the Log History window shows the loss as it happens; the Data Changes window marks
// its values not live meanwhile and lists all 1,000 live and changing again once the connection
// is back; the main window goes on presenting frames throughout (its longest frame printed).
// A failure, and the program's limit on a script, name the step the script was in.
const mark = (name) => xqUi.step(name);
xqUi.run((ui) => reconnect(ui));

async function reconnect(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer --peer-workspace 1000");
  const itemCount = 1000;
  mark("restoring the saved connection");
  await ui.connectSaved(url);
  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems");
  const rowCount = (region) => Number(region.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) - 1;
  await ui.waitFor(() => rowCount(items) >= itemCount, `the ${itemCount} saved items`);

  const detached = () => ui.detachedDataChange();
  const liveAndChanging = (what, timeout = 30000) => ui.waitForDetachedValuesChanging(itemCount, what, timeout);
  const logShows = (pattern) => ui.evaluateIn("log", (ui, source) => String(new RegExp(source).test(ui.text(document.body))),
    { args: [pattern.source] }).then((answer) => answer === "true", () => false);

  mark("opening both windows");
  await ui.click("button", "Open DataChanges in a separate window");
  await ui.waitForPainted("datachange");
  await ui.openWindow("log");
  await ui.waitForPainted("log");
  await liveAndChanging("once opened");

  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  let lostMark = "";
  const frame = await ui.longestFrame(async () => {
    mark("the peer killed");
    ui.request("peer-kill");
    await ui.waitFor(() => note() === "The connection to the server was lost. Retrying…", "the lost-connection note");
    await ui.waitFor(async () => {
      lostMark = (await detached())?.mark || "";
      return lostMark !== "";
    }, "the Data Changes window's values marked not live");
    await ui.waitFor(() => logShows(/OPC UA connection unavailable/), "the loss in the Log History window");
    mark("the peer started again");
    ui.request("peer-start");
    await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection");
    await ui.waitFor(() => rowCount(items) === itemCount, `the main window's ${itemCount} items`);
    await liveAndChanging("after the reconnection", 45000);
  });
  mark("the windows after the reconnection");
  for (const view of ["datachange", "log"]) {
    if (!(await ui.windowState(view)).open) throw new Error(`the ${view} window closed across the reconnection`);
  }
  return `marked "${lostMark}" while lost; ${itemCount} items live again in the Data Changes window; the main window's longest frame ${frame} ms`;
}
