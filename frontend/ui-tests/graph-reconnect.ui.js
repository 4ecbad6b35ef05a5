// The graph keeps its cards through a lost connection, as the tree keeps its rows: the UI peer
// is killed while the graph shows a node from the tree, zoomed in; while the connection is
// retried the cards stay in view and take no input, and its toolbar shows them disabled; once
// the peer is back they are the same cards in the same view the user had, its controls enabled.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.connect(url, { endpoint: /^None/ });
  await ui.expand("UiPeer");
  await ui.click("tab", "Graph");
  await ui.find("toolbar", "Graph tools");

  const row = await ui.waitFor(() => ui.all("treeitem", "UiPeer")[0], "UiPeer in the tree");
  const box = row.getBoundingClientRect();
  row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.x + 20, clientY: box.y + 5, button: 2 }));
  await ui.click("menuitem", "Show in Graph");
  const cardNames = () => Array.from(document.querySelectorAll("article.xq-graph-card")).map((card) => card.getAttribute("aria-label")).sort().join(", ");
  await ui.waitFor(() => document.querySelector('article.xq-graph-card[aria-label="UiPeer"]'), "the UiPeer card");

  // The user's own view: zoomed in twice from where the graph put it.
  const view = () => document.querySelector(".react-flow__viewport")?.style.transform || "";
  const settled = () => ui.steady(view, "the graph's view to settle");
  await settled();
  for (let step = 0; step < 2; step += 1) {
    const fitted = view();
    await ui.click("button", /^Zoom in$/i);
    await ui.waitFor(() => view() !== fitted, "the view to zoom in");
    await settled();
  }
  const before = { cards: cardNames(), view: view() };

  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  ui.request("peer-kill");
  await ui.waitFor(() => note() === "The connection to the server was lost. Retrying…" && ui.all("button", "Disconnect").length === 0,
    "the lost-connection note");
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const pane = document.querySelector(".xq-graph-pane");
  if (cardNames() !== before.cards) throw new Error(`while retrying the graph shows "${cardNames()}" instead of "${before.cards}"`);
  if (!pane || !pane.inert) throw new Error("the graph takes input while its connection is lost");
  // Its toolbar shows that it takes none, and shows its controls enabled again on return.
  const toolbar = () => ui.all("toolbar", "Graph tools")[0];
  const toolbarControls = () => Array.from(toolbar().querySelectorAll("button, input"));
  const enabledControls = () => toolbarControls().filter((control) => !control.disabled).map((control) => ui.accessibleName(control) || control.tagName);
  if (toolbar().getAttribute("aria-disabled") !== "true" || enabledControls().length > 0) {
    throw new Error(`while retrying the graph toolbar shows ${enabledControls().join(", ") || "no control"} enabled and aria-disabled ${toolbar().getAttribute("aria-disabled")}`);
  }

  ui.request("peer-start");
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection");
  await ui.waitFor(() => !document.querySelector(".xq-graph-pane")?.inert, "the graph to take input again");
  await ui.waitFor(() => !toolbar().hasAttribute("aria-disabled") && ["Arrange", "Reset", "Legend", "Export", "Title only", "Reference labels"]
    .every((name) => enabledControls().includes(name)), "the graph toolbar's controls enabled again");
  await settled();
  if (cardNames() !== before.cards) throw new Error(`after the reconnection the graph shows "${cardNames()}" instead of "${before.cards}"`);
  if (view() !== before.view) throw new Error(`after the reconnection the graph's view is ${view()} instead of ${before.view}`);
  return `the graph kept ${before.cards} in its view through the lost connection`;
});
