// Switching servers from the connection dialog: connected to the simulation server with one of
// its own nodes selected, "Apply & Reconnect" to the node-opcua peer opens the peer at its
// Objects folder; the simulation's location is not tried there, so no note says anything failed.
xqUi.run(async (ui) => {
  const { simulationUrl, peerUrl } = window.__xqUiTest || {};
  if (!simulationUrl || !peerUrl) throw new Error("run with --simulation and --peer");
  const treeItem = (name) => ui.all("treeitem", name)[0];
  const location = () => ui.all("textbox", "OPC UA location")[0]?.value ?? "";
  const notes = () => Array.from(document.querySelectorAll('[aria-label="Notifications"] .xq-feedback-note')).map((note) => note.textContent);

  await ui.connect(simulationUrl);
  // One of the simulation's own folders below Objects, found by its level beside Server.
  const server = await ui.waitFor(() => treeItem("Server"), "Server below Objects");
  const own = await ui.waitFor(() => ui.all("treeitem").find((item) =>
    item.getAttribute("aria-level") === server.getAttribute("aria-level") && !["Server", "Aliases", "Locations"].includes(item.getAttribute("aria-label"))),
  "a folder of the simulation below Objects");
  const name = own.getAttribute("aria-label");
  own.click();
  await ui.waitFor(() => location().startsWith(simulationUrl + "#") && location().length > simulationUrl.length + 1, `the location of ${name}`);
  const before = location();

  await ui.click("button", "Connection");
  const dialog = await ui.find("dialog", "Connection Settings");
  // The peer's unsecured endpoint: this run has no application certificate.
  await ui.findEndpoints(peerUrl);
  await ui.choose("Endpoint", /^None/);
  const apply = await ui.waitFor(() => ui.all("button", "Apply & Reconnect").find((button) => dialog.contains(button) && !button.disabled),
    "an enabled Apply & Reconnect");
  apply.click();
  await ui.waitFor(() => ui.all("dialog", "Connection Settings").length === 0, "the dialog to close once reconnected", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}; the dialog shows: ${dialog.textContent.slice(-300)}`); });
  await ui.waitFor(() => treeItem("UiPeer"), "the peer's tree");
  // The Objects folder's location comes last, after any failure to open another.
  await ui.waitFor(() => location().endsWith("#") && !location().startsWith(simulationUrl), "the peer's Objects folder as the location", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}; the location is ${location()}; notes: ${notes().join(" | ")}`); });
  const failed = notes().filter((text) => /failed/i.test(text));
  if (failed.length > 0) throw new Error(`after Apply & Reconnect: ${failed.join(" | ")}`);
  return `from ${before} to ${location()} without a failure note`;
});
