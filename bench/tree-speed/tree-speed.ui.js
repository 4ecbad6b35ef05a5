// The page half of the tree-speed benchmark (tree_speed.py): in the real program against the
// simulation server, the time from the click on Connect to the drawn tree (Objects' children
// on screen), once in the connection dialog and once, after a disconnect, with the title bar's
// Connect, and from a click on a row's toggle to its drawn children, for a few nodes of
// namespace 0 with a handful of children each. "Drawn" is the first animation frame after the
// rows are in the document, seen by a mutation observer rather than by polling; the time at
// which they are in the document is printed too, as it does not wait for the frame.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.waitForSelector("[data-xq-workbench]");
  const later = await ui.find("button", "Set up later", 4000).catch(() => null);
  if (later) await ui.click("button", "Set up later");

  const row = (name) => ui.all("treeitem", name)[0];
  // The timed checks run on every mutation while the page works. ui.all measures every element
  // it looks at, which forces a style and layout pass of the whole page at each check: after
  // the click that pass ran before the page could take the answer and was counted as its time.
  // Here a row counts once it is in the document outside the Explore pane while it is busy, and the frame
  // that draws it is the one awaited below.
  const rowInDocument = (name) => Array.from(document.querySelectorAll('[role="treeitem"]'))
    .find((element) => !element.closest(".xq-node-detail-host[aria-busy=\"true\"]") && ui.accessibleName(element) === name);
  const objectsDrawn = () => rowInDocument("Server") && rowInDocument("DistillingSystem");
  // Resolves at the first frame after `ready()` holds, with the time since `begun`; `inDocument`
  // is the time at which it held, the page's own work without the wait for the frame.
  let inDocument = 0;
  const drawn = (ready, begun, what) => new Promise((resolve, reject) => {
    let done = false;
    const finish = () => {
      if (done || !ready()) return;
      done = true;
      inDocument = performance.now() - begun;
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - begun));
    };
    const observer = new MutationObserver(finish);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-expanded", "aria-busy"] });
    finish();
    setTimeout(() => {
      if (!done) {
        observer.disconnect();
        reject(new Error(`Timed out waiting for ${what}`));
      }
    }, 30000);
  });

  // Connect: the dialog with the endpoint chosen, then the click.
  await ui.click("button", "Connection");
  await ui.find("dialog", "Connection Settings");
  const field = await ui.type("Server URL", url);
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  const inDialog = (button) => button.closest('[role="dialog"]');
  const connect = await ui.waitFor(() => ui.all("button", "Connect").find((button) => !button.disabled && inDialog(button)),
    "an enabled Connect", 30000);
  // The lazily loaded tree and its neighbours are there before the click, as after a first use.
  await ui.sleep(1000);
  const connectBegun = performance.now();
  connect.click();
  const connectMs = await drawn(objectsDrawn, connectBegun, "the Objects folder's children");

  // Connect again with the title bar's Connect, the dialog closed: what the dialog adds shows
  // as the difference between the two.
  await ui.click("button", "Disconnect", 20000);
  await ui.find("button", "Connect", 20000);
  await ui.waitFor(() => !row("DistillingSystem"), "the tree to empty", 20000);
  const again = await ui.find("button", "Connect");
  await ui.sleep(1000);
  const againBegun = performance.now();
  again.click();
  const againMs = await drawn(objectsDrawn, againBegun, "the Objects folder's children again");

  const expands = [];
  for (const [parent, child] of [["Server", "ServerStatus"], ["ServerStatus", "BuildInfo"], ["BuildInfo", "ProductName"]]) {
    const item = await ui.waitFor(() => row(parent), `${parent} in the tree`, 30000);
    await ui.sleep(300);
    const begun = performance.now();
    item.querySelector(".xq-tree-toggle").click();
    const ms = await drawn(() => rowInDocument(child) && rowInDocument(parent).getAttribute("aria-expanded") === "true", begun, `${parent}'s children`);
    expands.push(`${parent}=${ms.toFixed(1)} ${parent}InDocument=${inDocument.toFixed(1)}`);
  }
  return `TREE_SPEED connect=${connectMs.toFixed(1)} reconnect=${againMs.toFixed(1)} ${expands.join(" ")}`;
});
