// A switch of servers cancelled as soon as it starts: connected to the simulation server,
// "Apply & Reconnect" to the node-opcua peer and Cancel at once. The old connection is already
// being dropped, so the window ends disconnected, and no note says the cancel failed; the peer
// then connects from the dialog as usual.
xqUi.run(async (ui) => {
  const { simulationUrl, peerUrl } = window.__xqUiTest || {};
  if (!simulationUrl || !peerUrl) throw new Error("run with --simulation and --peer");
  const inDialog = (button) => button.closest('[role="dialog"]');
  const endpointsFound = () => !/^(Select an endpoint)?$/.test(ui.all("combobox", "Endpoint")[0]?.textContent.trim() ?? "");
  const notes = () => Array.from(document.querySelectorAll('[aria-label="Notifications"] .xq-feedback-note')).map((note) => note.textContent);
  const toPeer = async (label) => {
    await ui.click("button", "Connection");
    await ui.find("dialog", "Connection Settings");
    (await ui.type("Server URL", peerUrl)).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await ui.waitFor(endpointsFound, "the peer's endpoints");
    await ui.choose("Endpoint", /^None/);
    const apply = await ui.waitFor(() => ui.all("button", label).find((button) => !button.disabled && inDialog(button)), `an enabled ${label}`);
    apply.click();
  };

  await ui.connect(simulationUrl);
  await ui.waitFor(() => ui.all("treeitem", "Server")[0], "the simulation's tree");
  await toPeer("Apply & Reconnect");
  ui.all("button", "Cancel").find(inDialog).click();
  await ui.waitFor(() => ui.all("dialog", "Connection Settings").length === 0, "Cancel to close the dialog");
  await ui.waitFor(() => ui.all("button", "Connection").length > 0 && ui.all("button", "Disconnect").length === 0,
    "the window to end disconnected", ui.hangTimeout).catch((error) => {
    throw new Error(`${error.message}; notes: ${notes().join(" | ")}`);
  });
  const failed = notes().filter((text) => /failed/i.test(text));
  if (failed.length > 0) throw new Error(`the cancelled switch says: ${failed.join(" | ")}`);

  await toPeer("Connect");
  await ui.find("button", "Disconnect");
  await ui.waitFor(() => ui.all("treeitem", "UiPeer")[0], "the peer's tree");
  const late = notes().filter((text) => /failed/i.test(text));
  if (late.length > 0) throw new Error(`after the cancelled switch: ${late.join(" | ")}`);
  return "the cancelled switch ended disconnected without a failure, and the peer connected afterwards";
});
