// No keystroke is lost however busy the page is: with 1,000 monitored items changing every
// 100 ms (the UI peer's Changing folder, XQ_UI_PEER_CHANGING=1, restored from the saved
// connection the runner wrote with --peer-workspace 1000), text typed with the real keyboard,
// key by key as a fast typist's burst, arrives whole in the location field and the Add
// DataChange item dialog's Label, and is still there after the next value batches were drawn.
const itemCount = 1000;
const typed = "Severe > 500; Kettle_2 (A&B) #7";

// Every wait below names what it waits for, and a run that outlives them says which one it
// was in.
xqUi.run((ui) => typeUnderLoad(ui));

async function typeUnderLoad(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.connectSaved(url);

  // The keyboard's focus on this window first, as a user's window has it.
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus(), "the window to have the keyboard focus");

  // Value batches as they arrive.
  const batches = ui.countDataChangeBatches();
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  await ui.click("tab", "DataChange");
  const itemsRegion = await ui.find("region", "DataChange MonitoredItems");
  const rowCount = (region) => Number(region.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) - 1;
  await ui.waitFor(() => rowCount(itemsRegion) >= itemCount, `the ${itemCount} saved items`);
  const flowing = batches();
  await ui.waitFor(() => batches() > flowing + 5, "values to flow");

  const typeInto = async (field, what) => {
    field.focus();
    field.select();
    await ui.typeWhole(field, typed, what);
    // Later value batches, drawn, must not set the field back.
    const seen = batches();
    await ui.waitFor(() => batches() >= seen + 3, "three more value batches");
    await frame();
    await frame();
    if (field.value !== typed) throw new Error(`${what} holds "${field.value}" once values came after "${typed}" was typed`);
  };

  const location = await ui.find("textbox", "OPC UA location");
  await typeInto(location, "the location field");
  location.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));

  await ui.click("button", "Add item");
  const dialog = await ui.waitFor(() => ui.all("dialog").find((entry) => /DataChange MonitoredItem/.test(ui.accessibleName(entry))), "the Add DataChange item dialog");
  const label = await ui.waitFor(() => Array.from(dialog.querySelectorAll("input")).find((input) => ui.accessibleName(input) === "Label" || input.closest(".MuiFormControl-root")?.querySelector("label")?.textContent.trim().startsWith("Label")), "the Label field");
  await typeInto(label, "the item's Label");
  await ui.click("button", "Cancel");
  await ui.waitFor(() => !dialog.isConnected || !ui.all("dialog").includes(dialog), "the dialog to close");

  return `with ${rowCount(itemsRegion)} items changing, "${typed}" arrived whole in the location and the item's Label (${batches()} value batches)`;
}
