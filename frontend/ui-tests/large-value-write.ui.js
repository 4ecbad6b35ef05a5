// Connected to the UI peer: one element of the Double[1000000] is edited in the value editor and
// the whole array is written back in one message of about 8 MB; large_value_check.mjs then reads
// it with node-opcua's client. Prints the time from Write to its outcome.
xqUi.run(async (ui) => {
  await ui.openLargeValues();

  const row = (name) => ui.all("treeitem", name)[0];
  const attribute = ui.attribute;
  const valueText = () => ui.attributeText("Value");

  (await ui.waitFor(() => row("LargeDoubles"), "LargeDoubles in the tree")).click();
  await ui.waitFor(() => valueText().startsWith("Double[1000000]"), "the summary of LargeDoubles");
  attribute("Value").querySelector(".xq-attribute-line").dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
  const dialog = await ui.waitFor(() => ui.all("dialog", /^Edit Value/).find((shown) => shown.querySelector("table.xq-array-grid tbody tr")),
    "the editor of the whole LargeDoubles");

  const cell = await ui.waitFor(() => ui.all("button", "Edit Value[2]").find((button) => dialog.contains(button)), "the cell Value[2]");
  cell.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
  const field = await ui.waitFor(() => ui.all("textbox", "Edit Value[2]").find((input) => dialog.contains(input)), "the field of Value[2]");
  ui.setValue(field, "42.5");
  ui.key(field, "Enter");
  await ui.waitFor(() => ui.all("button", "Edit Value[2]").some((button) => dialog.contains(button) && button.textContent.includes("42.5")),
    "Value[2] to show 42.5");

  const clicked = performance.now();
  ui.button("Write", dialog).click();
  await ui.waitFor(() => ui.button("Close", dialog) || /failed|more than/i.test(dialog.textContent), "the outcome of the Write");
  if (!ui.button("Close", dialog)) throw new Error(`the Write failed: ${dialog.textContent.slice(0, 400)}`);
  const written = Math.round(performance.now() - clicked);
  // The value read back shows in the pane by its summary, and whole in the editor.
  await ui.waitFor(() => /^Double\[1000000\] \[0, 0\.25, 42\.5, 0\.75, /.test(valueText()), "the pane's summary of the value written");
  await ui.waitFor(() => ui.all("button", "Edit Value[2]").some((button) => dialog.contains(button) && button.textContent.includes("42.5")),
    "the editor to show the Value[2] read back");
  if (window.__xqUiTest.screenshotRequest) {
    ui.request("screenshot-written");
    await ui.sleep(1500);
  }
  return `Double[1000000] with Value[2] edited written in ${written} ms`;
});
