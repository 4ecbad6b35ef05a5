// Node management against a server that refuses some operations or answers them without a
// result (peers/node_management_peer.mjs): what the server did not carry out is never taken as
// done. Its dialog stays open with the reason, and the tree keeps what the server holds; the
// ones it carries out close their dialog and show in the tree.
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => nodeManagement(ui).catch((error) => Promise.reject(new Error(`${step}: ${error && error.message ? error.message : error}`))));

async function nodeManagement(ui) {
  const { peerUrl, peerScript } = window.__xqUiTest || {};
  if (!peerUrl || peerScript !== "node_management_peer.mjs") throw new Error("run with --peer --peer-script node_management_peer.mjs");
  const treeItem = (name) => ui.all("treeitem", name)[0];
  const dialogButton = (dialog, name) =>
    ui.waitFor(() => ui.all("button", name).find((button) => dialog.contains(button) && !button.disabled), `an enabled ${name}`);
  const open = (title) => ui.all("dialog", title)[0];

  // Presses the dialog's button and, for an operation the server did not carry out, waits for
  // its sentence in the dialog; then the dialog is cancelled.
  const press = async (title, button, refusal, what) => {
    const dialog = await ui.find("dialog", title);
    (await dialogButton(dialog, button)).click();
    if (!refusal) return ui.waitFor(() => !open(title), `the dialog to close once ${what}`);
    await ui.waitFor(() => !open(title) || dialog.textContent.includes(refusal), `"${refusal}" in the dialog`);
    if (!open(title)) throw new Error(`the dialog closed as if ${what}`);
    (await dialogButton(dialog, "Cancel")).click();
    await ui.waitFor(() => !open(title), "the dialog to close on Cancel");
  };

  await ui.connect(peerUrl);
  await ui.expand("Objects");
  await ui.expand("Editable");

  const additions = [
    ["Empty", "AddNodes failed: BadUnexpectedError (0x80010000)"],
    ["Refused", "AddNodes item failed: BadUserAccessDenied (0x801F0000)"],
    ["Fresh", null],
  ];
  for (const [name, refusal] of additions) {
    mark(`adding ${name}`);
    await ui.treeMenu("Editable", "Add Node…");
    const dialog = await ui.find("dialog", "Add Node");
    await ui.waitFor(() => /SpecifiedAttributes/.test(dialog.textContent), "the node attributes");
    const field = await ui.type("BrowseName", `1:${name}`);
    await ui.waitFor(() => field.value === `1:${name}`, "the typed BrowseName in its field");
    await press("Add Node", "Add Node", refusal, `${name} was added`);
    if (!refusal) await ui.waitFor(() => treeItem(name), `${name} in the tree`);
    else if (treeItem(name)) throw new Error(`${name} shows in the tree though the server did not add it`);
  }

  const deletions = [
    ["Guarded", "DeleteNodes item failed: BadUserAccessDenied (0x801F0000)"],
    ["Hollow", "DeleteNodes failed: BadUnexpectedError (0x80010000)"],
    ["Plain", null],
  ];
  for (const [name, refusal] of deletions) {
    mark(`deleting ${name}`);
    await ui.treeMenu(name, "Delete Node…");
    await press(`Delete Node ${name}`, "Delete", refusal, `${name} was deleted`);
    if (!refusal) await ui.waitFor(() => !treeItem(name), `${name} to leave the tree`);
    else if (!treeItem(name)) throw new Error(`${name} left the tree though the server did not delete it`);
  }
  return "a refused or resultless addition or deletion kept its dialog open with its reason and the tree as it was; the others were done";
}
