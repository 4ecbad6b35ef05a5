// The Add DataChange MonitoredItem dialog against the UI peer: a malformed index range ("abc",
// "5:2") is refused in its field with a sentence and Apply stays off; an item the server refuses
// (a node it does not know) leaves the dialog open with everything typed, the refusal in a
// note and its sentence in the dialog until the entries are edited; mended, the same entries
// make the item, whose row shows the range's four elements.
xqUi.run(async (ui) => {
  await ui.openLargeValues();
  const node = await ui.waitFor(() => ui.all("treeitem", "LargeDoubles")[0], "LargeDoubles in the tree");
  node.click();
  await ui.waitFor(() => ui.selected(ui.all("treeitem", "LargeDoubles")[0]), "LargeDoubles selected");
  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems");
  await ui.waitFor(() => ui.enabled(ui.button("Add item")), "an enabled Add item");
  await ui.click("button", "Add item");
  const dialog = await ui.find("dialog", "Add DataChange MonitoredItem");
  const apply = () => Array.from(dialog.querySelectorAll("button")).find((button) => button.textContent === "Apply");
  const field = (name) => Array.from(dialog.querySelectorAll("input")).find((input) => ui.label(input) === name);

  await ui.type("Label", "Four doubles");
  for (const [range, sentence] of [
    ["abc", "Enter the index range as indexes or low:high ranges separated by commas"],
    ["5:2", "In 5:2 the first index must be lower than the second."],
  ]) {
    await ui.type("Index range", range);
    await ui.waitFor(() => dialog.textContent.includes(sentence), `the sentence on "${range}"`);
    await ui.waitFor(() => apply().disabled, `Apply off for "${range}"`);
  }

  await ui.type("Index range", "2:5");
  await ui.type("NodeId", "ns=1;s=NoSuchNode");
  await ui.waitFor(() => !apply().disabled, "Apply on for a well-formed range");
  apply().click();
  const note = await ui.waitFor(() => ui.all("alert").find((entry) => /Add monitored item/.test(entry.textContent) && /BadNodeIdUnknown/.test(entry.textContent)),
    "the server's refusal in a note");
  const told = () => dialog.querySelector('[role="alert"]')?.textContent || "";
  const sentence = await ui.waitFor(() => (/BadNodeIdUnknown/.test(told()) ? told() : null), "the refusal's sentence in the dialog");
  if (!note.textContent.includes(sentence)) throw new Error(`the dialog tells "${sentence}", the note "${note.textContent}"`);
  await ui.waitFor(() => !apply().disabled, "the dialog ready again after the refusal");
  if (!dialog.isConnected) throw new Error("the refusal closed the dialog");
  const kept = ["Label", "Index range", "NodeId"].map((name) => field(name).value);
  if (kept.join("|") !== "Four doubles|2:5|ns=1;s=NoSuchNode") throw new Error("the dialog lost the entries: " + kept.join("|"));
  if (items.textContent.includes("Four doubles")) throw new Error("a refused item was listed");
  await ui.screenshot();

  await ui.type("NodeId", "ns=1;s=LargeDoubles");
  await ui.waitFor(() => told() === "", "the sentence gone once the entries are edited");
  apply().click();
  await ui.waitFor(() => !dialog.isConnected, "the dialog to close once the item is made");
  const row = () => Array.from(items.querySelectorAll('[role="row"]')).find((entry) => entry.textContent.includes("Four doubles"));
  const value = await ui.waitFor(() => {
    const text = row()?.querySelector('[data-field="value"][role="gridcell"]')?.textContent.trim() || "";
    return /^Double\[4\]/.test(text) ? text : null;
  }, "the item's four elements");
  return `refused "abc" and "5:2" in the field; the server's refusal kept the entries and was told in the dialog; made the item showing ${value}`;
});
