// Connected to the UI peer: the value editor opens on the 16 MiB ByteString, the 16 MiB String
// and the Double[1000000], closes by Cancel and by Escape, and each time the window then
// answers a click in the tree. Prints the longest frame while each editor closes, and apart
// from it the longest while the folder and the variable are selected again after it (the
// variable's selection reads its value anew, which a close does not).
xqUi.run(async (ui) => {
  await ui.openLargeValues();

  const row = (name) => ui.all("treeitem", name)[0];
  const attribute = ui.attribute;
  const valueText = () => ui.attributeText("Value");
  const editors = () => ui.all("dialog", /^(View|Edit) Value/);
  const select = async (name) => {
    (await ui.waitFor(() => row(name), `${name} in the tree`)).click();
    await ui.waitFor(() => ui.selected(row(name)), `${name} to be selected`);
  };

  const figures = [];
  const cases = [
    ["LargeDoubles", "Double[1000000]", (dialog) => dialog.querySelector("table.xq-array-grid tbody tr")],
    ["LargeBytes", "ByteString, 16 MiB", (dialog) => /ByteString, 16 MiB: too large to edit/.test(dialog.textContent)],
    ["LargeText", "String, 16 MiB", (dialog) => /String, 16,773,120 characters: too large to edit/.test(dialog.textContent)],
  ];
  for (const [name, summary, whole] of cases) {
    await select(name);
    const frames = [];
    const reselections = [];
    for (const close of ["Cancel", "Escape"]) {
      // Selected again after a close, the pane shows the variable once its reads are in.
      await ui.waitFor(() => attribute("Value") && valueText().startsWith(summary), `the summary of ${name}`);
      attribute("Value").querySelector(".xq-attribute-line").dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
      // The editor of the whole value, not the dialog that waits for it.
      const dialog = await ui.waitFor(() => editors().find((shown) => !/Reading typed attribute/.test(shown.textContent) && whole(shown)),
        `the editor of the whole ${name}`);
      frames.push(await ui.longestFrame(async () => {
        if (close === "Cancel") ui.button("Cancel", dialog).click();
        else ui.key(dialog, "Escape");
        await ui.waitFor(() => editors().length === 0, `the editor of ${name} to close by ${close}`);
        // Two frames drawn after the dialog left the page: the close's own work is done.
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      }));
      // The window answers: the folder is selected by a click, and the variable again.
      reselections.push(await ui.longestFrame(async () => {
        await select("LargeValues");
        await select(name);
      }));
    }
    figures.push(`${name}: longest frame closing ${frames.join(" and ")} ms, selecting again after ${reselections.join(" and ")} ms`);
  }
  return figures.join("; ");
});
