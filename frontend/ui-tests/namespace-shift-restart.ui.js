// Connected to peers/namespace_shift_peer.mjs, the plant's Temperature (21.5) is monitored on the
// DataChange pane, kept as a node shortcut, selected in the tree and shown in the graph, and an
// event item on the Server selects the Reading of the plant's ShiftEventType and keeps only
// events of that type whose Reading is below 100. The server is then killed and started again
// with another namespace ahead of the plant's, whose own Temperature reads -999 and whose own
// ShiftEventType reports a Reading of -999 under the index and ids the plant's had: once the
// connection is back, the item and the shortcut read the plant's 21.5, the event item delivers
// the plant's events and none of the other's, the tree selects the plant's Temperature again,
// Back and Forward lead to the plant's Plant and Temperature, and the graph shows no card of the
// other namespace's Temperature under the plant's name; nothing of it was told as a failure.
// Started once more without the plant's namespace, the restore names the monitor and the event
// item it cannot restore, no item is listed, the shortcut reads no value, the tree selects
// Objects without a browse failure and Back leads nowhere (the runner checks that the saved
// connection still holds the node).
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
  const treeItem = (name) => ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`);
  await ui.expand("Plant");
  mark("the shortcut");
  await ui.dragAndDrop(await treeItem("Temperature"), await ui.find("region", "Node Shortcuts"));
  const rowValue = (region, name) => {
    const row = region && Array.from(region.querySelectorAll('[role="row"]')).find((entry) => ui.text(entry).includes(name));
    return row?.querySelector('[data-field="value"][role="gridcell"]')?.textContent.trim() || "";
  };
  const shortcut = () => rowValue(document.querySelector('section[aria-label="Node Shortcuts"]'), "Temperature");
  await ui.waitFor(() => shortcut().startsWith("21.5"), "the shortcut's 21.5");

  mark("the monitored item");
  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems");
  await ui.dragAndDrop(await treeItem("Temperature"), items);
  const item = () => rowValue(document.querySelector('[aria-label="DataChange MonitoredItems"]'), "Temperature");
  await ui.waitFor(() => item().startsWith("21.5"), "the item's 21.5");

  mark("the event item");
  const events = await addReadingEventItem(ui);
  await ui.waitFor(() => events.rows().some((row) => row.message === "plant"), "the plant's event", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}: ${JSON.stringify(events.rows().slice(-3))}`); });

  mark("the graph and the tree's selection");
  await ui.click("tab", "Graph");
  await ui.find("toolbar", "Graph tools");
  await ui.treeMenu("Temperature", "Show in Graph");
  const cards = () => Array.from(document.querySelectorAll("article.xq-graph-card"))
    .map((card) => `${card.getAttribute("aria-label")} ${card.querySelector(".xq-mono")?.textContent.trim() ?? ""}`);
  await ui.waitFor(() => cards().includes("Temperature ns=2;s=Temperature"), "the plant's Temperature card");
  (await treeItem("Temperature")).click();
  const location = () => ui.all("textbox", "OPC UA location")[0]?.value ?? "";
  await ui.waitFor(() => location().endsWith("#2:Plant/2:Temperature"), "the plant's Temperature as the location", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}: it reads "${location()}"`); });
  await ui.click("tab", "DataChange");

  // Every text the two showed from the restart on: the other namespace's -999 must never be one.
  const shown = new Set();
  const watch = new MutationObserver(() => shown.add(item()).add(shortcut()));
  watch.observe(document.body, { subtree: true, childList: true, characterData: true });
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const restart = async (what) => {
    mark(what);
    ui.request("peer-kill");
    await ui.waitFor(() => note() !== "", "the lost-connection note");
    ui.request("peer-start");
    await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection");
  };
  const alerts = () => ui.all("alert").map((element) => ui.text(element))
    .concat(Array.from(document.querySelectorAll('[aria-label="Notifications"] .xq-feedback-note')).map((entry) => entry.textContent));
  const restoreNote = () => alerts().find((text) => text.includes("Some saved monitors could not be restored")) || "";
  const locationFailure = () => alerts().find((text) => /Open connected location|Browse failed|BrowsePath/.test(text)) || "";
  const selected = () => document.querySelector('[role="treeitem"][aria-selected="true"]')?.getAttribute("aria-label") ?? "";

  const lastEvent = events.lastId();
  await restart("the restart with the plant's namespace moved to index 3");
  await ui.waitFor(() => item().startsWith("21.5") && shortcut().startsWith("21.5"), "the plant's 21.5 on the item and the shortcut", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}: item "${item()}", shortcut "${shortcut()}"`); });
  await ui.click("tab", "Events");
  const since = () => events.rows().filter((row) => row.id > lastEvent);
  await ui.waitFor(() => since().filter((row) => row.message === "plant").length >= 2, "two of the plant's events after the restart", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}: ${JSON.stringify(since().slice(-3))}`); });
  const foreign = since().filter((row) => row.message !== "plant");
  if (foreign.length > 0) throw new Error(`the event item's condition let the other namespace's events through: ${JSON.stringify(foreign.slice(0, 3))}`);
  // The item selects the plant's Reading under its new index, not the other's under the old.
  const fields = await ui.eventFieldsOf(since().at(-1).id);
  const reading = fields.find((field) => field.name === "ns=3;s=ShiftEventType/3:Reading");
  if (reading?.value !== "21.5") throw new Error(`a plant's event after the restart reads its Reading as "${reading?.value}": ${JSON.stringify(fields)}`);
  await ui.waitFor(() => location().endsWith("#3:Plant/3:Temperature") && selected() === "Temperature",
    "the plant's Temperature selected again", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}: the location reads "${location()}", the tree selects "${selected()}"`); });
  if (locationFailure()) throw new Error(`the moved location was told as a failure: ${locationFailure()}`);
  if (restoreNote()) throw new Error(`the moved namespace was told as a failure: ${restoreNote()}`);
  const wrong = [...shown].filter((text) => text.startsWith("-999"));
  if (wrong.length > 0) throw new Error(`the plant's Temperature showed the other namespace's value: ${wrong.join(", ")}`);
  await ui.click("tab", "Graph");
  await ui.waitFor(() => cards().length > 0, "the graph's cards");
  const claimed = cards().filter((card) => card === "Temperature ns=2;s=Temperature");
  if (claimed.length > 0) throw new Error(`the graph names the other namespace's node as the plant's: ${cards().join(", ")}`);
  await ui.click("tab", "DataChange");

  // The location history was written under the old index: Back and Forward follow the plant's
  // namespace to its new one, without a browse failure.
  const travel = async (button, path, name) => {
    mark(`${button} to ${path}`);
    await ui.waitFor(() => ui.all("button", button).some((entry) => !entry.disabled), `an enabled ${button}`);
    await ui.click("button", button);
    await ui.waitFor(() => location().endsWith(`#${path}`) && selected() === name, `${button} to the plant's ${name}`, ui.hangTimeout)
      .catch((error) => { throw new Error(`${error.message}: the location reads "${location()}", the tree selects "${selected()}"`); });
    if (locationFailure()) throw new Error(`${button} after the move was told as a failure: ${locationFailure()}`);
  };
  await travel("Back", "3:Plant", "Plant");
  await travel("Forward", "3:Plant/3:Temperature", "Temperature");

  await restart("the restart without the plant's namespace");
  const gone = ["Temperature: the server no longer has its namespace urn:xq:shift-plant", "Plant readings: the server no longer has its namespace urn:xq:shift-plant"];
  const told = await ui.waitFor(() => (gone.every((entry) => restoreNote().includes(entry)) ? restoreNote() : null), "the note on the namespace gone", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}: item "${item()}", shortcut "${shortcut()}"`); });
  await ui.waitFor(() => location().endsWith("#") && selected() === "Objects", "Objects selected", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}: the location reads "${location()}", the tree selects "${selected()}"`); });
  if (locationFailure()) throw new Error(`the location of a namespace gone was told as a browse failure: ${locationFailure()}`);
  // The plant's entries went with its namespace; the one before them was the server's Objects.
  if (ui.all("button", "Back").some((entry) => !entry.disabled)) throw new Error("Back still leads somewhere with the plant's namespace gone");
  await ui.screenshot();
  // The shortcut, seen where it is shown, reads no value of a node the server no longer has.
  await ui.click("tab", "Explore");
  await ui.waitFor(() => shortcut() !== "" && !shortcut().startsWith("21.5"), "the shortcut to show no value", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}: it reads "${shortcut()}"`); });
  watch.disconnect();
  const wrongAfter = [...shown].filter((text) => text.startsWith("-999"));
  if (wrongAfter.length > 0) throw new Error(`with the plant's namespace gone, its Temperature showed the other's value: ${wrongAfter.join(", ")}`);
  if (item() !== "") throw new Error(`an item still shows "${item()}" for a namespace the server no longer has`);
  return `moved: the item and the shortcut read 21.5 from ns=3, the events and the location follow; gone: "${told}", the shortcut reads "${shortcut()}"`;
}

// An event item "Plant readings" on the Server with Message and the Reading of the plant's
// ShiftEventType, and a condition on both its type and its Reading; answers its history rows.
async function addReadingEventItem(ui) {
  await ui.addEventItem({
    label: "Plant readings",
    eventType: "ns=2;s=ShiftEventType",
    fields: ["/Message"],
    additional: ["Reading"],
    query: "OFTYPE ns=2;s=ShiftEventType AND ns=2;s=ShiftEventType/2:Reading LESSTHAN 100",
  });
  await ui.find("region", "Event History");
  // Looked up each time: the pane is drawn anew when its tab comes back.
  const history = () => ui.all("region", "Event History")[0] ?? document.createElement("div");
  const rows = () => Array.from(history().querySelectorAll('[role="row"][data-id]')).map((row) => ({
    id: Number(row.getAttribute("data-id")),
    message: (row.querySelector('[data-field="Message"]')?.textContent ?? "").trim(),
  }));
  return { rows, lastId: () => Math.max(0, ...rows().map((row) => row.id)) };
}
