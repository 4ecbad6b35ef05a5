// Connected to the structure peer (peers/structure_peer.cpp): its Recipe variable, a
// server-defined structure with an optional field, a nested structure, an enumeration, an
// OptionSet, an Int64 and an array, opens field by field in the attribute dialog; a nested field,
// an OptionSet bit, the Int64 and the optional field are changed, written and read back; a text
// in the Int64 field and the value of another structure type are refused with the editor's
// sentences, and the server's value stays as written; the Matrix variable shows its 2 × 3 shape.
// The time until the structure's fields show is printed, not asserted.
xqUi.run(async (ui) => {
  const { structurePeerUrl: url, screenshotRequest } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --structure-peer");
  await ui.connect(url);

  const row = (name) => ui.all("treeitem", name)[0];
  (await ui.waitFor(() => row("Recipe"), "Recipe below Objects")).click();
  const attribute = ui.attribute;
  await ui.waitFor(() => attribute("Value") && /Mash/.test(attribute("Value").textContent), "the Value of Recipe");

  const dialog = () => ui.all("dialog", /^(Edit|View) Value/)[0];
  const inDialog = (role, name) => ui.all(role, name).filter((element) => dialog() && dialog().contains(element));
  const field = (group, name) => {
    const frame = group ? inDialog("group", group)[0] : dialog();
    return frame ? ui.all("textbox", name).find((element) => frame.contains(element)) : undefined;
  };
  const open = async () => {
    const started = performance.now();
    attribute("Value").querySelector(".xq-attribute-line")
      .dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
    await ui.waitFor(() => field("Limits", "High"), "the Recipe's fields in the dialog");
    return performance.now() - started;
  };
  const close = async (label) => {
    const button = inDialog("button", label)[0];
    if (!button) {
      const names = ui.all("dialog").map((element) => ui.accessibleName(element) + ": " +
        ui.all("button").filter((b) => element.contains(b)).map((b) => ui.accessibleName(b)).join("/"));
      throw new Error(`the dialog has no ${label} button, only ${names.join(", ")}`);
    }
    button.click();
    await ui.waitFor(() => !dialog(), "the dialog to close");
  };

  const type = async (frame, name, text) => {
    const input = field(frame, name);
    if (!input) throw new Error(`no field ${name} in ${frame || "the dialog"}`);
    input.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    // Leaving the field commits it: a number takes the native side's exact text.
    input.blur();
    input.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
    return input;
  };
  const checkbox = (frame, name) => {
    const group = frame ? inDialog("group", frame)[0] : dialog();
    return group ? ui.all("checkbox", name).find((element) => group.contains(element)) : undefined;
  };
  const shown = () => ({
    name: field(undefined, "Name").value,
    batch: field(undefined, "Batch").value,
    low: field("Limits", "Low").value,
    high: field("Limits", "High").value,
    state: inDialog("combobox", "State")[0]?.textContent.trim(),
    logging: checkbox("Features", "Logging")?.checked,
    alarm: checkbox("Features", "Alarm")?.checked,
    note: checkbox(undefined, "Include Note")?.checked,
  });
  const expect = (what, actual, wanted) => {
    if (actual !== wanted) throw new Error(`${what}: the dialog shows ${JSON.stringify(actual)}, expected ${JSON.stringify(wanted)}`);
  };

  // The value as the peer holds it, field by field.
  const opening = await open();
  const first = shown();
  expect("Name", first.name, "Mash");
  expect("Batch (beyond a double's exact integers)", first.batch, "9007199254740993");
  expect("Limits.Low", first.low, "62.5");
  expect("Limits.High", first.high, "78");
  expect("State", first.state, "Suspended (3)");
  expect("Features.Alarm", first.alarm, true);
  expect("Features.Logging", first.logging, false);
  expect("Include Note", first.note, true);
  if (!inDialog("group", "Grid array")[0]) throw new Error("the Grid array has no table in the dialog");
  if (screenshotRequest) await ui.sleep(20000);

  // A nested field, an OptionSet bit, a 64-bit integer and the optional field, written at once.
  await type("Limits", "High", "80.5");
  checkbox("Features", "Logging").click();
  await type(undefined, "Batch", "-9007199254740995");
  checkbox(undefined, "Include Note").click();
  await ui.waitFor(() => shown().high === "80.5" && shown().logging && !shown().note, "the edits in the dialog");
  const write = () => inDialog("button", "Write")[0];
  await ui.waitFor(() => write() && !write().disabled, "an enabled Write");
  write().click();
  await ui.waitForText("Last write: successful");
  await close("Close");

  await open();
  const back = shown();
  expect("Limits.High read back", back.high, "80.5");
  expect("Features.Logging read back", back.logging, true);
  expect("Batch read back", back.batch, "-9007199254740995");
  expect("Include Note read back", back.note, false);
  expect("Name read back", back.name, "Mash");

  // A text in the Int64 field: refused under the field, and nothing can be written.
  await type(undefined, "Batch", "twelve");
  const refusal = "Enter an integer";
  await ui.waitFor(() => dialog().textContent.includes(refusal), `"${refusal}" under Batch`);
  if (!write().disabled) throw new Error("Write stays enabled with a text in the Int64 field");
  await close("Cancel");

  // The Band's value (another structure type) pasted into the Recipe: refused, nothing changes.
  await open();
  inDialog("button", "Paste")[0].click();
  await ui.click("menuitem", /^(Raw value as JSON|JSON)$/);
  const pasteDialog = await ui.find("dialog", /^Paste/);
  const pasteField = await ui.waitFor(() => ui.all("textbox").find((element) => pasteDialog.contains(element)),
    "the paste field");
  pasteField.focus();
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(pasteField,
    '{"UaTypeId":"ns=1;i=3020","Low":1,"High":2}');
  pasteField.dispatchEvent(new Event("input", { bubbles: true }));
  const pasteButton = () => ui.all("button", "Paste").find((element) => pasteDialog.contains(element));
  await ui.waitFor(() => pasteButton() && !pasteButton().disabled, "an enabled Paste");
  pasteButton().click();
  const pasteError = await ui.waitFor(() => {
    const helper = pasteDialog.querySelector(".Mui-error.MuiFormHelperText-root");
    return helper && helper.textContent.trim();
  }, "the paste to be refused");
  const mismatch = "Datatype PeerRange is not allowed by the DataType attribute";
  if (!pasteError.includes(mismatch)) throw new Error(`the paste was refused with "${pasteError}", not "${mismatch}"`);
  ui.all("button", "Cancel").find((element) => pasteDialog.contains(element)).click();
  await ui.waitFor(() => !pasteDialog.isConnected || ui.all("dialog", /^Paste/).length === 0, "the paste dialog to close");
  expect("Limits.High after the refused paste", field("Limits", "High").value, "80.5");
  await close("Cancel");

  // Read from the server anew: another node first, then the Recipe again.
  const select = async (name, shows) => {
    (await ui.waitFor(() => row(name), `${name} below Objects`)).click();
    await ui.waitFor(() => attribute("Value") && shows.test(attribute("Value").textContent), `the Value of ${name}`);
  };
  const notRecipe = /^(?![\s\S]*Mash)[\s\S]*\S/;
  await select("Band", notRecipe);
  await select("Recipe", /Mash/);
  await open();
  const untouched = shown();
  expect("Batch after the refused entry", untouched.batch, "-9007199254740995");
  expect("Limits.High after the refused entry", untouched.high, "80.5");
  await close("Cancel");

  // The matrix: two fixed dimensions of 2 and 3, its last cell at [1, 2].
  await select("Matrix", notRecipe);
  attribute("Value").querySelector(".xq-attribute-line")
    .dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
  const last = await ui.waitFor(() => inDialog("button", "Edit Value[1, 2]")[0], "the matrix cell [1, 2]");
  const sizes = [field(undefined, "Size 1"), field(undefined, "Size 2")].map((input) => input && input.value);
  expect("the matrix's sizes", sizes.join(" × "), "2 × 3");
  expect("the matrix cell [1, 2]", last.textContent.trim(), "6.5");
  await close("Cancel");

  return `Recipe opened field by field in ${Math.round(opening)} ms; Limits.High 78 → 80.5, Logging set, ` +
    `Batch 9007199254740993 → -9007199254740995, Note left out: written and read back; "twelve" in Batch ` +
    `refused with "${refusal}", a PeerRange pasted refused with "${mismatch}", the server's value untouched; ` +
    `Matrix shown as ${sizes.join(" × ")}`;
});
