// The folder of 20,000 children on the UI peer: a child far down is selected; Delete Node and
// Add Node on this server, which refuses them, say why in their dialog, and the child stays in
// the tree and the typed browse name in its field; after the peer is killed and started again
// the tree is where it was, the child selected and drawn, its details shown.
xqUi.run(async (ui) => {
  const { peerUrl } = window.__xqUiTest || {};
  if (!peerUrl) throw new Error("run with --peer");
  const row = (name) => ui.all("treeitem", name)[0];
  const inDialog = (dialog, role, name) => ui.all(role, name).find((element) => dialog.contains(element));

  await ui.connect(peerUrl, { endpoint: /^None/ });
  await ui.expand("UiPeer");
  await ui.expand("ManyChildren");
  const tree = await ui.waitForSelector('[role="tree"][aria-label="Address space"]');
  // Child12345: the tree's rows are 28 px high; scroll until it is drawn.
  const folder = row("ManyChildren");
  const folderIndex = Math.round((folder.offsetTop || 0) / 28);
  tree.scrollTop = (folderIndex + 1 + 12345) * 28 - tree.clientHeight / 2;
  const target = await ui.waitFor(() => row("Child12345"), "Child12345 drawn");
  target.click();
  await ui.waitFor(() => row("Child12345")?.getAttribute("aria-selected") === "true", "Child12345 selected");
  await ui.waitFor(() => /Child12345/.test(ui.attributeText("BrowseName")), "Child12345's attributes");
  const place = Math.round(tree.scrollTop);

  await ui.treeMenu("Child12345", "Delete Node…");
  const remove = await ui.find("dialog", "Delete Node Child12345");
  inDialog(remove, "button", "Delete").click();
  await ui.waitFor(() => remove.querySelector('[role="alert"], .xq-error-text') || ui.all("dialog").length === 0, "the delete to answer");
  const refusal = "This server does not let clients change its address space.";
  if (!ui.all("dialog").length || !remove.textContent.includes("DeleteNodes failed: BadServiceUnsupported (0x800B0000). " + refusal))
    throw new Error(`Delete Node on a refusing server: ${ui.all("dialog").length ? remove.textContent.slice(0, 300) : "the dialog closed"}`);
  if (!row("Child12345")) throw new Error("a refused Delete Node took Child12345 from the tree");
  inDialog(remove, "button", "Cancel").click();
  await ui.waitFor(() => ui.all("dialog").length === 0, "the delete dialog to close");

  await ui.treeMenu("Child12345", "Add Node…");
  const addDialog = await ui.find("dialog", "Add Node");
  await ui.waitFor(() => /SpecifiedAttributes/.test(addDialog.textContent), "the node attributes");
  const browseName = await ui.type("BrowseName", "1:Extra");
  browseName.blur();
  const addButton = await ui.waitFor(() => { const b = inDialog(addDialog, "button", "Add Node"); return b && !b.disabled && b; }, "an enabled Add Node");
  addButton.click();
  await ui.waitFor(() => addDialog.querySelector('[role="alert"], .xq-error-text') || ui.all("dialog").length === 0, "the add to answer");
  const addError = addDialog.querySelector('[role="alert"], .xq-error-text')?.textContent ?? "";
  if (!ui.all("dialog").length || addError !== "AddNodes failed: BadServiceUnsupported (0x800B0000). " + refusal)
    throw new Error(`Add Node on a refusing server: ${ui.all("dialog").length ? addError : "the dialog closed"}`);
  if (ui.all("textbox", "BrowseName")[0]?.value !== "1:Extra") throw new Error(`the refused form holds BrowseName "${ui.all("textbox", "BrowseName")[0]?.value}"`);
  inDialog(addDialog, "button", "Cancel").click();
  await ui.waitFor(() => ui.all("dialog").length === 0, "the add dialog to close");

  // The peer goes away and comes back at the same address.
  ui.request("peer-kill");
  await ui.waitForText("The connection to the server was lost. Retrying…");
  ui.request("peer-start");
  await ui.waitFor(() => !/Retrying/.test(document.body.textContent), "the connection to come back");
  const selected = () => ui.all("treeitem").find((item) => item.getAttribute("aria-selected") === "true")?.getAttribute("aria-label");
  // The details still show the selected node.
  await ui.waitFor(() => /Child12345/.test(ui.attributeText("BrowseName")), "Child12345's attributes after the reconnect");
  await ui.waitFor(() => row("Child12345") && selected() === "Child12345", `Child12345 drawn and selected after the reconnect, got ${selected()}`);
  if (Math.abs(tree.scrollTop - place) > 28) throw new Error(`the tree moved from ${place} to ${Math.round(tree.scrollTop)} across the reconnect`);
  return `Child12345 of 20,000 kept its place and selection across the reconnect; refused Delete and Add Node kept the tree and the form`;
});
