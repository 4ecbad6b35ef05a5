// Connected to peers/namespace_shift_peer.mjs, the plant's Temperature (21.5) is monitored on the
// DataChange pane and kept as a node shortcut. The server is then killed and started again with
// another namespace ahead of the plant's, whose own Temperature reads -999 under the index the
// plant's had: once the connection is back, the item and the shortcut read the plant's 21.5 and
// never showed -999, and no failure is told. Started once more without the plant's namespace, the
// restore says the server no longer has it, no item is listed and the shortcut reads no value
// (the runner checks that the saved connection still holds the node).
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => acrossShift(ui).catch((error) => {
  const notes = ui.all("alert").concat(ui.all("status")).map((element) => ui.text(element)).filter(Boolean).join(" | ");
  throw new Error(`${step}: ${error && error.message ? error.message : error}; the window's notes: ${notes}`);
}));

async function acrossShift(ui) {
  const { peerUrl: url } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --peer --peer-script namespace_shift_peer.mjs");
  await ui.connect(url, { endpoint: /^None/ });
  const treeItem = (name) => ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`, 30000);
  await ui.expand("Plant");
  mark("the shortcut");
  await ui.dragAndDrop(await treeItem("Temperature"), await ui.find("region", "Node Shortcuts", 15000));
  const rowValue = (region, name) => {
    const row = region && Array.from(region.querySelectorAll('[role="row"]')).find((entry) => ui.text(entry).includes(name));
    return row?.querySelector('[data-field="value"][role="gridcell"]')?.textContent.trim() || "";
  };
  const shortcut = () => rowValue(document.querySelector('section[aria-label="Node Shortcuts"]'), "Temperature");
  await ui.waitFor(() => shortcut().startsWith("21.5"), "the shortcut's 21.5", 20000);

  mark("the monitored item");
  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems", 15000);
  await ui.dragAndDrop(await treeItem("Temperature"), items);
  const item = () => rowValue(document.querySelector('[aria-label="DataChange MonitoredItems"]'), "Temperature");
  await ui.waitFor(() => item().startsWith("21.5"), "the item's 21.5", 20000);

  // Every text the two showed from the restart on: the other namespace's -999 must never be one.
  const shown = new Set();
  const watch = new MutationObserver(() => shown.add(item()).add(shortcut()));
  watch.observe(document.body, { subtree: true, childList: true, characterData: true });
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const restart = async (what) => {
    mark(what);
    ui.request("peer-kill");
    await ui.waitFor(() => note() !== "", "the lost-connection note", 30000);
    ui.request("peer-start");
    await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection", 60000);
  };
  const restoreNote = () => ui.all("alert").map((element) => ui.text(element)).find((text) => text.includes("Some saved monitors could not be restored")) || "";

  await restart("the restart with the plant's namespace moved to index 2");
  await ui.waitFor(() => item().startsWith("21.5") && shortcut().startsWith("21.5"), "the plant's 21.5 on the item and the shortcut", 30000)
    .catch((error) => { throw new Error(`${error.message}: item "${item()}", shortcut "${shortcut()}"`); });
  if (restoreNote()) throw new Error(`the moved namespace was told as a failure: ${restoreNote()}`);
  const wrong = [...shown].filter((text) => text.startsWith("-999"));
  if (wrong.length > 0) throw new Error(`the plant's Temperature showed the other namespace's value: ${wrong.join(", ")}`);

  await restart("the restart without the plant's namespace");
  const gone = "Temperature: the server no longer has its namespace urn:xq:shift-plant";
  const told = await ui.waitFor(() => (restoreNote().includes(gone) ? restoreNote() : null), "the note on the namespace gone", 30000)
    .catch((error) => { throw new Error(`${error.message}: item "${item()}", shortcut "${shortcut()}"`); });
  await ui.screenshot();
  // The shortcut, seen where it is shown, reads no value of a node the server no longer has.
  await ui.click("tab", "Explore");
  await ui.waitFor(() => shortcut() !== "" && !shortcut().startsWith("21.5"), "the shortcut to show no value", 15000)
    .catch((error) => { throw new Error(`${error.message}: it reads "${shortcut()}"`); });
  watch.disconnect();
  const wrongAfter = [...shown].filter((text) => text.startsWith("-999"));
  if (wrongAfter.length > 0) throw new Error(`with the plant's namespace gone, its Temperature showed the other's value: ${wrongAfter.join(", ")}`);
  if (item() !== "") throw new Error(`an item still shows "${item()}" for a namespace the server no longer has`);
  return `moved: the item and the shortcut read 21.5 from ns=2; gone: "${told}", the shortcut reads "${shortcut()}"`;
}
