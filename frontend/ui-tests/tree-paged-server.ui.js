// Against a server that answers a Browse 1,000 references at a time and gives the rest through
// BrowseNext (the UI peer with XQ_UI_PEER_BROWSE_PAGE=1000), the folder of 20,000 children
// opens with all of them: scrolled to its end, the tree draws "Child19999" (the time the folder
// took to open is printed, not judged).
xqUi.run(async (ui) => {
  const { peerUrl } = window.__xqUiTest || {};
  if (!peerUrl) throw new Error("run with --peer and XQ_UI_PEER_BROWSE_PAGE=1000");
  const row = (name) => ui.all("treeitem", name)[0];
  await ui.connect(peerUrl, { endpoint: /^None/ });
  await ui.expand("UiPeer");
  const started = performance.now();
  await ui.expand("ManyChildren");
  const opened = Math.round(performance.now() - started);
  const tree = await ui.waitForSelector('[role="tree"][aria-label="Address space"]');
  const end = (Math.round(row("ManyChildren").offsetTop / 28) + 20000) * 28 - tree.clientHeight / 2;
  await ui.waitFor(() => {
    if (Math.abs(tree.scrollTop - end) > 28) tree.scrollTop = end;
    return row("Child19999");
  }, "Child19999 drawn at the end of the folder", ui.hangTimeout).catch((error) => {
    const last = ui.all("treeitem").map((item) => ui.accessibleName(item)).filter((name) => /^Child\d{5}$/.test(name)).at(-1);
    throw new Error(`${error.message}: the folder ends at ${last ?? "no child"}`);
  });
  return `all 20,000 children of a paging server are in the tree, opened in ${opened} ms`;
});
