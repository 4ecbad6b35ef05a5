// Connected to the simulation server: the SimulationSpeed setpoint's Value opens in the
// attribute dialog on a double click, a new value is written and read back; the Start method
// then shows its argument lists in the detail pane.
xqUi.run(async (ui) => {
  const { simulationUrl: url, screenshotRequest } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);

  const row = (name) => ui.all("treeitem", name)[0];
  const open = (name) => ui.expand(name);
  await open("DistillingSystem");
  await open("Status");
  (await ui.waitFor(() => row("SimulationSpeed"), "SimulationSpeed below Status")).click();

  const attribute = ui.attribute;
  const valueText = () => {
    const value = attribute("Value");
    return value ? value.querySelector(".xq-attribute-value").textContent : "";
  };
  await ui.waitFor(() => /\d/.test(valueText()), "the Value of SimulationSpeed");
  const before = Number(valueText().replace(/[^\d.]/g, ""));
  const wanted = before === 3 ? "2" : "3";

  const line = attribute("Value").querySelector(".xq-attribute-line");
  line.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
  const dialog = await ui.find("dialog", "Edit Value");
  const field = await ui.waitFor(
    () => ui.all("textbox", "Value").find((element) => dialog.contains(element)), "the value field in the dialog");
  if (Number(field.value) !== before) throw new Error(`the dialog starts at "${field.value}", the pane shows ${before}`);
  field.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, wanted);
  field.dispatchEvent(new Event("input", { bubbles: true }));
  field.dispatchEvent(new Event("change", { bubbles: true }));
  await ui.click("button", "Write");
  await ui.waitForText("Last write: successful");
  await ui.waitFor(() => {
    const shown = ui.all("textbox", "Value").find((element) => dialog.contains(element));
    return shown && Number(shown.value) === Number(wanted);
  }, `the dialog to read back ${wanted}`);
  if (screenshotRequest) await ui.sleep(20000);
  await ui.click("button", "Close");
  await ui.waitFor(() => ui.all("dialog").length === 0, "the dialog to close");

  (await ui.waitFor(() => row("Start"), "Start below DistillingSystem")).click();
  const inputs = await ui.find("region", "InputArguments");
  const outputs = await ui.find("region", "OutputArguments");
  const listed = (region) => {
    const items = Array.from(region.querySelectorAll("li")).map((item) => item.textContent);
    return items.length > 0 ? items.join(", ") : region.textContent.includes("None") ? "None" : "";
  };
  if (!listed(inputs) || !listed(outputs)) throw new Error("the method panel lists no arguments and no None");
  const call = await ui.find("button", "Call Start");
  if (call.disabled) throw new Error("the call button is disabled while connected");
  return `SimulationSpeed ${before} → ${wanted} written and read back; Start inputs: ${listed(inputs)}; outputs: ${listed(outputs)}`;
});
