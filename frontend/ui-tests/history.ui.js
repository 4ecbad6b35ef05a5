// The History pane against the node-opcua peer: one value per page with a point for more,
// Load more appends the next, and a Variable without history says why nothing came.
xqUi.run(async (ui) => {
  const { peerUrl: url, screenshotRequest } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --peer");
  // The peer also offers secure endpoints; this pane needs only its plain one.
  await ui.connect(url, { endpoint: /^None/ });
  await ui.click("tab", "History");
  await ui.find("region", "History", 15000);

  const row = (name) => ui.all("treeitem", name)[0];
  const peer = await ui.waitFor(() => row("UiPeer"), "UiPeer in the tree", 30000);
  if (peer.getAttribute("aria-expanded") !== "true") peer.querySelector(".xq-tree-toggle").click();
  (await ui.waitFor(() => row("Historized"), "Historized in the tree", 30000)).click();
  await ui.waitForText("No historical values loaded.", 10000);

  const values = () => document.querySelectorAll('.xq-service-pane .MuiDataGrid-row').length;
  await ui.type("Maximum values", "1");
  await ui.click("button", "Read history");
  await ui.waitForText("More values are available.", 20000);
  await ui.waitFor(() => values() === 1, "one row");
  await ui.click("button", "Load more");
  await ui.waitFor(() => values() === 2, "two rows", 20000);
  await ui.waitForText("More values are available.");
  if (screenshotRequest) await ui.sleep(15000);

  row("NoHistory").click();
  await ui.waitForText("No historical values loaded.", 10000);
  await ui.waitFor(() => values() === 0, "an empty table");
  await ui.click("button", "Read history");
  const feedback = await ui.waitFor(() => {
    const line = document.querySelector(".xq-service-feedback");
    return line && /^Historical read failed: /.test(line.textContent) ? line : null;
  }, "the failure of a read without history", 20000);
  return feedback.textContent;
});
