// The UI peer's folder of 20,000 children opened while the peer has stopped answering, and the
// peer killed while the tree waits for the children: the folder is left closed and not busy,
// with none of its children drawn, and the window says the connection was lost. Once the peer
// is started again, a folder opened the moment the connection is back, while the branches kept
// open through the loss are browsed again, opens on that first click and stays open; the folder
// of 20,000 opens whole, its last child reached by scrolling and its details shown when selected.
xqUi.run(async (ui) => {
  const { peerUrl } = window.__xqUiTest || {};
  if (!peerUrl) throw new Error("run with --peer");
  const row = (name) => ui.all("treeitem", name)[0];
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const describe = (name) => {
    const item = row(name);
    return item ? `expanded ${item.getAttribute("aria-expanded")}, busy ${item.getAttribute("aria-busy")}` : "not drawn";
  };

  await ui.connect(peerUrl, { endpoint: /^None/ });
  await ui.expand("UiPeer");
  // Open branches for the reconnection to browse again, one after another: it takes a while.
  for (const name of ["Types", "ObjectTypes", "BaseObjectType", "VariableTypes", "BaseVariableType", "DataTypes", "BaseDataType"]) {
    await ui.expand(name);
  }
  const folder = await ui.waitFor(() => row("ManyChildren"), "ManyChildren in the tree");

  ui.request("peer-stop");
  // Stopped before the children are asked for, so the browse is still waiting when the peer dies.
  await ui.runnerCaughtUp();
  folder.querySelector(".xq-tree-toggle").click();
  await ui.waitFor(() => row("ManyChildren")?.getAttribute("aria-busy") === "true", "ManyChildren busy loading");
  ui.request("peer-kill");
  await ui.waitFor(() => note() === "The connection to the server was lost. Retrying…", "the lost-connection note");
  await ui.waitFor(() => row("ManyChildren") && row("ManyChildren").getAttribute("aria-busy") !== "true", "ManyChildren no longer busy", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}: ManyChildren ${describe("ManyChildren")}`); });
  if (row("ManyChildren").getAttribute("aria-expanded") === "true") throw new Error(`the folder whose children never came shows open: ${describe("ManyChildren")}`);
  if (ui.all("treeitem").some((item) => /^Child\d{5}$/.test(ui.accessibleName(item)))) throw new Error("children of the folder are drawn though their browse never answered");
  const across = describe("ManyChildren");

  // LargeValues is opened the moment the connection is back, while the tree kept through the
  // loss is browsed again: it stays open with its children once that is done.
  let clicked = "";
  const back = new MutationObserver(() => {
    if (clicked || ui.all("button", "Disconnect").length === 0) return;
    clicked = describe("LargeValues");
    row("LargeValues")?.querySelector(".xq-tree-toggle").click();
  });
  back.observe(document.body, { subtree: true, childList: true, attributes: true });
  ui.request("peer-start");
  await ui.waitFor(() => clicked && note() === "", "the connection to come back");
  back.disconnect();
  if (clicked !== "expanded false, busy null") throw new Error(`LargeValues was ${clicked} when the connection came back`);
  await ui.waitFor(() => row("LargeBytes"), "LargeValues open on the first click");
  await ui.expand("ManyChildren", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}: ManyChildren ${describe("ManyChildren")}`); });
  const tree = await ui.waitForSelector('[role="tree"][aria-label="Address space"]');
  // The tree's rows are 28 px high: ManyChildren's last child is 20,000 rows below it.
  // Scrolled again until it is drawn: the tree may take the folder's rows in after it opened.
  const end = (Math.round(row("ManyChildren").offsetTop / 28) + 20000) * 28 - tree.clientHeight / 2;
  const last = await ui.waitFor(() => {
    if (Math.abs(tree.scrollTop - end) > 28) tree.scrollTop = end;
    return row("Child19999");
  }, "Child19999 drawn at the end of the folder", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}: scrolled to ${Math.round(tree.scrollTop)} of ${tree.scrollHeight}, wanted ${Math.round(end)}`); });
  const children = ui.all("treeitem").filter((item) => /^Child\d{5}$/.test(ui.accessibleName(item)));
  last.click();
  await ui.waitFor(() => /Child19999/.test(ui.attributeText("BrowseName")), "Child19999's attributes");
  // By now the branches kept open have been browsed again; LargeValues is above ManyChildren.
  tree.scrollTop = 0;
  await ui.waitFor(() => row("LargeValues"), "LargeValues drawn at the top");
  if (row("LargeValues").getAttribute("aria-expanded") !== "true" || !row("LargeBytes")) {
    throw new Error(`LargeValues, opened as the tree was browsed again, is ${describe("LargeValues")} with LargeBytes ${row("LargeBytes") ? "drawn" : "gone"}`);
  }
  return `the folder stayed closed and idle across the loss (${across}); LargeValues opened as the connection came back and stayed open; ManyChildren opened to Child19999 (${children.length} rows drawn at its end)`;
});
