// The saved connection in use removed from the dialog's History: the connection goes on, the
// entry is gone from the History, and a later change of the workspace (a shortcut pinned)
// neither brings the entry back nor tells a failure to save what the user chose to forget.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);
  const notes = () => [...ui.all("status"), ...ui.all("alert")].map((note) => note.textContent).join(" | ");

  const openHistory = async () => {
    await ui.click("button", "Connection");
    const dialog = await ui.find("dialog", "Connection Settings");
    const history = await ui.waitFor(() => ui.all("button").find((button) => dialog.contains(button) &&
      button.hasAttribute("aria-expanded") && button.textContent.startsWith("History")), "the dialog's History");
    if (history.getAttribute("aria-expanded") !== "true") history.click();
    return dialog;
  };
  const removeButtons = (dialog) => ui.all("button").filter((button) => dialog.contains(button) &&
    /^Remove .* from history$/.test(button.getAttribute("aria-label") || ""));
  const closeDialog = async () => {
    await ui.click("button", "Cancel");
    await ui.waitFor(() => ui.all("dialog", "Connection Settings").length === 0, "the connection dialog to close");
  };

  let dialog = await openHistory();
  const remove = await ui.waitFor(() => removeButtons(dialog).length === 1 && removeButtons(dialog)[0], "the saved connection's Remove");
  remove.click();
  await ui.waitFor(() => removeButtons(dialog).length === 0, "the entry to leave the History");
  await closeDialog();

  const treeItem = (name) => ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`);
  for (const name of ["Server", "ServerStatus"]) await ui.expand(name);
  const shortcuts = await ui.find("region", "Node Shortcuts");
  await ui.dragAndDrop(await treeItem("StartTime"), shortcuts);
  await ui.waitFor(() => shortcuts.textContent.includes("StartTime"), "the pinned shortcut");
  // A save goes out in the task that pinned the shortcut. The runner's acknowledgement, asked
  // after it, comes back through the native side and the X clipboard, a longer road than the
  // save's answer: a save refused meanwhile has shown its failure by then.
  await ui.runnerCaughtUp();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  dialog = await openHistory();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const listed = removeButtons(dialog).length;
  await closeDialog();
  if (/Could not save the connection workspace/.test(notes())) throw new Error(`a failure to save is told: ${notes().slice(0, 300)}`);
  if (listed !== 0) throw new Error(`the removed connection is back in the History (${listed} entries)`);
  if (ui.all("button", "Disconnect").length === 0) throw new Error("the connection did not go on");
  return "removed while connected: no entry back, no failure told after a workspace change";
});
