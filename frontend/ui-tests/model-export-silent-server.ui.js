// An export of the node-opcua UI peer's namespace while the peer stops answering (SIGSTOP): the
// window says the server has not answered, the export ends as failed with a sentence that says
// so and why, not the name of the request alone; once the peer answers again and the
// connection has come back, the same dialog exports (the runner answers the folder chooser each
// time and validates the files).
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
  await ui.waitFor(() => /^Browsing|^Reading/.test(progress()), "the export to browse");
  ui.request("peer-stop");
  await ui.waitFor(() => /^The server has not answered for \d+ s$/.test(note()), "the silent-server note");
  const failure = await ui.waitFor(() => dialog.querySelector('[role="alert"]')?.textContent.trim(), "the export to fail");
  if (!/^The export failed: Bad\w+ \(0x[0-9A-F]{8}\)\. What failed: .+\.$/.test(failure)) {
    throw new Error(`the failed export does not say so in a sentence: ${failure}`);
  }
  if (ui.all("button", "Show in Folder").length > 0) throw new Error("the failed export offers its folder");

  ui.request("peer-continue");
  await ui.waitFor(() => note() === "" && ui.all("button", "Disconnect").length > 0, "the connection to answer again");
  // The dialog's Back, not the location's.
  ui.all("button", "Back").find((button) => dialog.contains(button)).click();
  (await exportButton()).click();
  const summary = await ui.waitFor(() => /Exported [\d,]+ nodes to [\d,]+ files?\./.exec(dialog.textContent)?.[0],
    "the export after the server came back");
  return `failed while the server was silent (${failure}); then ${summary}`;
});
