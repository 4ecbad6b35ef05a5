// Exporting the simulation server's information model: disconnected the Tools menu offers no
// export; connected the dialog lists the server's namespaces without the standard one, shows
// its progress while it browses and ends with what it wrote (the runner answers the folder
// chooser and validates the files).
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation --choose-folder");
  await ui.waitForSelector("[data-xq-workbench]");
  const later = await ui.find("button", "Set up later", 2000).catch(() => null);
  if (later) await ui.click("button", "Set up later");

  const open = async () => {
    await ui.click("button", "Tools");
    await ui.click("menuitem", "Export Information Model");
    return ui.find("dialog", /Export Information Model/, 10000);
  };
  // Disconnected there is nothing to export: the menu offers the entry disabled.
  await ui.click("button", "Tools");
  const entry = await ui.find("menuitem", "Export Information Model");
  if (entry.getAttribute("aria-disabled") !== "true") throw new Error("the export is offered while disconnected");
  (await ui.find("menu")).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await ui.waitFor(() => ui.all("menu").length === 0, "the menu to close");

  await ui.connect(url);
  const dialog = await open();
  const boxes = await ui.waitFor(() => {
    const found = Array.from(dialog.querySelectorAll('input[type="checkbox"]'));
    return found.length > 0 ? found : null;
  }, "the server's namespaces", 20000);
  if (dialog.textContent.includes("http://opcfoundation.org/UA/")) {
    const names = boxes.map((box) => ui.accessibleName(box));
    if (names.some((name) => name.includes("http://opcfoundation.org/UA/") && !/\/UA\/./.test(name))) {
      throw new Error(`the standard namespace is offered: ${names.join(" | ")}`);
    }
  }
  await ui.waitFor(() => !ui.all("button", "Export\u2026")[0]?.disabled, "an enabled Export…");
  await ui.click("button", "Export\u2026");
  const summary = await ui.waitFor(() => {
    const match = /Exported [\d,]+ nodes to [\d,]+ files?\./.exec(dialog.textContent);
    return match ? match[0] : null;
  }, "the finished export", 90000);
  if (!ui.all("button", "Show in Folder").length) throw new Error("no Show in Folder");
  return summary;
});
