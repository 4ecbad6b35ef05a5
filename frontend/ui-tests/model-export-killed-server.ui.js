// An export of the node-opcua UI peer's namespace (its 20,000 children and the 16 MiB values)
// while the peer is killed midway: the export ends as failed with the sentence that the connection
// was lost, offers no folder, and the window goes on presenting frames (the longest is printed, not
// judged); once the peer is started again and the connection is back, the same dialog exports
// whole (the runner answers the folder chooser each time and validates every file there, so a
// partial file left by the failed export fails the run).
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer and --choose-folder");
  await ui.connect(url, { endpoint: /^None/ });
  const dialog = await ui.openExportOf("urn:xq:ui-peer");
  await ui.click("radio", "Types and instances");
  const exportButton = () => ui.waitFor(() => ui.all("button", "Export\u2026").find((button) => !button.disabled), "an enabled Export…");
  const progress = () => dialog.querySelector('[role="status"]')?.textContent ?? "";
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";

  (await exportButton()).click();
  // Well into the namespace: the folder of 20,000 children is being read.
  await ui.waitFor(() => /^Reading/.test(progress()), "the export to read nodes");
  let failure = "";
  const frame = await ui.longestFrame(async () => {
    ui.request("peer-kill");
    failure = await ui.waitFor(() => dialog.querySelector('[role="alert"]')?.textContent.trim(), "the export to fail", ui.hangTimeout)
      .catch((error) => { throw new Error(`${error.message}; the dialog shows: ${JSON.stringify(dialog.textContent)}`); });
  });
  if (failure !== "The connection to the server was lost.") throw new Error(`the export cut off by the loss of the server says: ${failure}`);
  if (ui.all("button", "Show in Folder").length > 0) throw new Error("the failed export offers its folder");
  if (/Exported [\d,]+ nodes/.test(dialog.textContent)) throw new Error(`the failed export also tells a summary: ${dialog.textContent}`);

  ui.request("peer-start");
  await ui.waitFor(() => note() === "" && ui.all("button", "Disconnect").length > 0, "the connection to come back");
  // The dialog's Back, not the location's.
  ui.all("button", "Back").find((button) => dialog.contains(button)).click();
  (await exportButton()).click();
  const summary = await ui.waitFor(() => /Exported [\d,]+ nodes to [\d,]+ files?\./.exec(dialog.textContent)?.[0],
    "the export after the server came back");
  return `failed once the server was killed (${failure}; longest frame ${frame} ms); then ${summary}`;
});
