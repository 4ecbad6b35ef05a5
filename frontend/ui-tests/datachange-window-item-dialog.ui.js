// The Add DataChange MonitoredItem dialog of the detached Data Changes window against the UI
// peer: an item the server refuses (a node it does not know) leaves the dialog open with what
// was typed, the refusal in a note of that window and its sentence in the dialog, which the note
// stands under in so narrow a window, until the entries are edited; mended, the same dialog
// makes the item, which both windows list.
xqUi.run(async (ui) => {
  await ui.detachDataChangesOnLargeDoubles();

  // What the detached dialog shows: whether it is open, its Apply enabled, its two entries, what
  // it tells, and the window's notes.
  const look = async () => JSON.parse(await ui.evaluateIn("datachange", (ui) => {
    const dialog = Array.from(document.querySelectorAll('[role="dialog"]'))
      .find((entry) => /Add DataChange MonitoredItem/.test(entry.textContent));
    const input = (name) => dialog && Array.from(dialog.querySelectorAll("input")).find((field) => ui.label(field) === name);
    const apply = dialog && Array.from(dialog.querySelectorAll("button")).find((button) => button.textContent === "Apply");
    return JSON.stringify({
      open: !!dialog,
      ready: !!apply && !apply.disabled,
      label: input("Label")?.value ?? null,
      nodeId: input("NodeId")?.value ?? null,
      told: dialog?.querySelector('[role="alert"]')?.textContent ?? "",
      notes: Array.from(document.querySelectorAll('[role="alert"]'))
        .filter((note) => !dialog?.contains(note)).map((note) => note.textContent).join(" | "),
      listed: ui.text(ui.region("DataChange MonitoredItems") || document.body).includes("Four doubles"),
    });
  }).catch(() => "null")) || {};
  const inDetached = (fn, ...args) => ui.evaluateIn("datachange", fn, { args });

  await ui.fillDetachedItemDialog("Four doubles", "ns=1;s=NoSuchNode", look);
  const applyThere = () => inDetached(() => {
    const dialog = document.querySelector('[role="dialog"]');
    Array.from(dialog.querySelectorAll("button")).find((button) => button.textContent === "Apply").click();
    return "";
  });
  await applyThere();

  let seen = {};
  await ui.waitFor(async () => (seen = await look()).notes.includes("Add monitored item failed") && /BadNodeIdUnknown/.test(seen.notes),
    "the refusal in a note of the Data Changes window");
  const noted = seen.notes;
  await ui.waitFor(async () => (seen = await look()).ready, "the dialog ready again after the refusal");
  if (!seen.open) throw new Error("the refusal closed the dialog");
  if (seen.label !== "Four doubles" || seen.nodeId !== "ns=1;s=NoSuchNode") {
    throw new Error(`the dialog lost the entries: ${seen.label} | ${seen.nodeId}`);
  }
  if (seen.listed) throw new Error("a refused item was listed");
  await ui.waitFor(async () => /BadNodeIdUnknown/.test((seen = await look()).told), "the refusal's sentence in the dialog");
  if (!noted.includes(seen.told)) throw new Error(`the dialog tells "${seen.told}", the notes "${noted}"`);

  await inDetached((ui) => {
    const dialog = document.querySelector('[role="dialog"]');
    ui.setValue(Array.from(dialog.querySelectorAll("input")).find((field) => ui.label(field) === "NodeId"), "ns=1;s=LargeDoubles");
    return "";
  });
  await ui.waitFor(async () => { const now = await look(); return now.ready && now.told === ""; },
    "Apply on for the mended node, the sentence gone");
  await applyThere();
  await ui.waitFor(async () => { const now = await look(); return !now.open && now.listed; },
    "the dialog closed and the item listed in the Data Changes window");
  await ui.waitFor(() => ui.text(ui.region("DataChange MonitoredItems") || document.body).includes("Four doubles"),
    "the item in the main window");
  return "the detached dialog kept its entries through the server's refusal, told it in the dialog and its window, and made the mended item";
});
