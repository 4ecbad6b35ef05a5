// The Add DataChange MonitoredItem dialog of the detached Data Changes window, applied while the
// UI peer is frozen, and the window closed before the server's refusal comes: the refusal is
// told once, in a note of the main window (and so in the log), not lost with the window; opened
// again, the window still shows the dialog with what was typed, ready to be mended, and tells
// the refusal no second time.
xqUi.run(async (ui) => {
  await ui.detachDataChangesOnLargeDoubles();

  const refusals = (text) => (text.match(/Add monitored item failed/g) || []).length;
  const mainNotes = () => ui.all("alert").map((note) => ui.text(note)).join(" | ");
  // The detached dialog: open, its Apply enabled, its entries, and the window's own notes.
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
      notes: Array.from(document.querySelectorAll('[role="alert"]'))
        .filter((note) => !dialog?.contains(note)).map((note) => note.textContent).join(" | "),
    });
  }).catch(() => "null")) || {};
  const inDetached = (fn, ...args) => ui.evaluateIn("datachange", fn, { args });

  await ui.fillDetachedItemDialog("Four doubles", "ns=1;s=NoSuchNode", look);

  // The server holds the refusal back until the window is closed.
  ui.request("peer-stop");
  await ui.runnerCaughtUp();
  await inDetached(() => {
    const dialog = document.querySelector('[role="dialog"]');
    Array.from(dialog.querySelectorAll("button")).find((button) => button.textContent === "Apply").click();
    return "";
  });
  await ui.waitFor(async () => { const now = await look(); return now.open && !now.ready; }, "the dialog waiting for the server");
  await ui.closeWindow("datachange");
  await ui.waitForWindow("datachange", (state) => !state.open, "the Data Changes window to close");
  ui.request("peer-continue");

  const told = await ui.waitFor(() => (refusals(mainNotes()) > 0 ? mainNotes() : null),
    "the refusal in a note of the main window", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}; the main window's notes: ${mainNotes()}`); });
  // Whatever else comes meanwhile, the one refusal stays one note.
  await ui.sleep(1500);
  if (refusals(mainNotes()) !== 1) throw new Error(`the main window told the refusal ${refusals(mainNotes())} times: ${mainNotes()}`);

  await ui.openWindow("datachange");
  await ui.waitForPainted("datachange");
  const seen = await ui.waitFor(async () => { const now = await look(); return now.open && now.ready && now; },
    "the dialog ready again in the reopened window");
  if (seen.label !== "Four doubles" || seen.nodeId !== "ns=1;s=NoSuchNode") {
    throw new Error(`the dialog lost the entries: ${seen.label} | ${seen.nodeId}`);
  }
  await ui.sleep(1000);
  const again = await look();
  if (refusals(again.notes) !== 0) throw new Error(`the reopened window told the refusal again: ${again.notes}`);
  if (refusals(mainNotes()) !== 1) throw new Error(`the main window told the refusal ${refusals(mainNotes())} times: ${mainNotes()}`);
  return `the refusal after the window closed, told once in the main window: "${told.slice(0, 200)}"; the entries kept for the reopened window`;
});
