// The detached Data Changes window closed and opened again while 200 monitored items change
// every 100 ms (the UI peer's Changing folder, XQ_UI_PEER_CHANGING=1, restored from the saved
// connection the runner wrote with --peer-workspace 200): opened again, it lists every item of
// the main window and shows their values live and changing, and the main window goes on
// presenting frames meanwhile (its longest frame is printed). The peer then stops answering
// (SIGSTOP): the window marks its values stale as the main window does, not as live, and the
// marks go once the peer answers again.
// A failure, and the program's limit on a script, name the step the script was in.
const mark = (name) => xqUi.step(name);
xqUi.run((ui) => reopen(ui));

async function reopen(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer --peer-workspace 200");
  const itemCount = 200;
  mark("restoring the saved connection");
  await ui.connectSaved(url);
  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems");
  const rowCount = (region) => Number(region.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) - 1;
  await ui.waitFor(() => rowCount(items) >= itemCount, `the ${itemCount} saved items`);

  const detached = () => ui.detachedDataChange();
  const liveAndChanging = (what) => ui.waitForDetachedValuesChanging(itemCount, what);

  mark("opening the Data Changes window");
  await ui.click("button", "Open DataChanges in a separate window");
  await ui.waitForPainted("datachange");
  await liveAndChanging("once opened");

  mark("closing the Data Changes window");
  await ui.closeWindow("datachange");
  await ui.waitForWindow("datachange", (state) => !state.open, "the Data Changes window to close");
  await ui.sleep(1000);  // the values go on changing meanwhile; what is judged comes after
  mark("opening the Data Changes window again");
  const frame = await ui.longestFrame(async () => {
    await ui.openWindow("datachange");
    await ui.waitForPainted("datachange");
    await liveAndChanging("opened again");
  });

  mark("the peer falling silent");
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  ui.request("peer-stop");
  await ui.waitFor(() => /^The server has not answered for \d+ s$/.test(note()), "the silent-server note");
  await ui.waitFor(async () => (await detached())?.mark === "Stale", "the Stale mark in the Data Changes window");
  mark("the peer answering again");
  ui.request("peer-continue");
  await ui.waitFor(() => note() === "", "the note to clear");
  await liveAndChanging("once the peer answers again");
  return `${itemCount} items live in the Data Changes window opened again; the main window's longest frame meanwhile ${frame} ms; marked stale while the peer was silent, live again after`;
}
