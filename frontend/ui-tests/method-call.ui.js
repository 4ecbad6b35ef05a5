// Method calls from the address-space tree. On the distillery simulation a double click on the
// call button beside Start opens exactly one call dialog, and the call answers Good. On the
// independent peer, Scale takes a Double and a UInt32 and shows its Double output.
xqUi.run(async (ui) => {
  const { simulationUrl, peerUrl, screenshotRequest } = window.__xqUiTest || {};
  if (!simulationUrl || !peerUrl) throw new Error("run with --simulation --peer");

  const treeItem = (name) => ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`);
  const expand = async (name) => {
    const item = await treeItem(name);
    if (item.getAttribute("aria-expanded") !== "true") item.querySelector(".xq-tree-toggle").click();
  };
  const inDialog = (dialog, role, name) => ui.all(role, name).find((element) => dialog.contains(element));
  const rowOf = (table, name) =>
    Array.from(table.querySelectorAll("tbody tr")).find((row) => row.querySelector("th").textContent.trim() === name);
  const typeInto = (field, value) => {
    field.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.blur();
  };
  const call = async (dialog) => {
    const button = await ui.waitFor(() => {
      const found = inDialog(dialog, "button", "Call");
      return found && !found.disabled ? found : null;
    }, "an enabled Call");
    button.click();
  };

  await ui.connect(simulationUrl);
  await expand("DistillingSystem");
  const start = await ui.find("button", "Call Start");
  // A double click as the mouse delivers it: two clicks, the second counting 2, then dblclick.
  for (const [type, detail] of [["click", 1], ["click", 2], ["dblclick", 2]]) {
    start.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, detail, button: 0 }));
  }
  const startDialog = await ui.find("dialog", "Call Start");
  await ui.sleep(500);
  const dialogs = ui.all("dialog").length;
  if (dialogs !== 1) throw new Error(`a double click on the call button opened ${dialogs} dialogs`);
  await call(startDialog);
  await ui.waitForText("Result: Good (0x00000000)");
  inDialog(startDialog, "button", "Close").click();
  await ui.waitFor(() => ui.all("dialog").length === 0, "the call dialog to close");

  await ui.click("button", "Disconnect");
  await ui.find("button", "Connect");
  // The peer offers signed endpoints first; this run has no application certificate.
  await ui.connect(peerUrl, { endpoint: /^None/ });
  await expand("UiPeer");
  await ui.click("button", "Call Scale");
  const scaleDialog = await ui.find("dialog", "Call Scale");
  const inputs = await ui.find("table", "Input parameters");
  await ui.waitFor(() => rowOf(inputs, "Value") && rowOf(inputs, "Factor"), "the rows Value and Factor");
  typeInto(rowOf(inputs, "Value").querySelector("input[aria-label=\"Value\"]"), "2.5");
  typeInto(rowOf(inputs, "Factor").querySelector("input[aria-label=\"Value\"]"), "4");
  await call(scaleDialog);
  await ui.waitForText("Result: Good (0x00000000)");
  const outputs = await ui.find("table", "Output parameters");
  const result = await ui.waitFor(() => rowOf(outputs, "Result"), "the output Result");
  const shown = result.querySelectorAll("td")[1].textContent.trim();
  if (shown !== "10") throw new Error(`Scale(2.5, 4) shows Result ${JSON.stringify(shown)}`);
  // A screenshot run holds the finished dialog on screen.
  if (screenshotRequest) await ui.sleep(20000);
  return "Start answered Good from one dialog; Scale(2.5, 4) = " + shown;
});
