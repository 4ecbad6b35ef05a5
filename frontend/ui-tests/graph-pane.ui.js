// Connected to the simulation server, the Graph tab shows the graph pane with its tools (the
// workbench hands the pane its workspace), not the disconnected view.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.waitForSelector("[data-xq-workbench]");
  const later = await ui.find("button", "Set up later", 4000).catch(() => null);
  if (later) await ui.click("button", "Set up later");

  await ui.click("button", "Connection");
  await ui.find("dialog", "Connection Settings");
  const field = await ui.type("Server URL", url);
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await ui.waitFor(
    () => ui.all("button", "Connect").some((button) => !button.disabled && button.closest('[role="dialog"]')),
    "an enabled Connect", 30000);
  ui.all("button", "Connect").find((button) => button.closest('[role="dialog"]')).click();
  await ui.waitFor(() => ui.all("dialog", "Connection Settings").length === 0, "the dialog to close", 40000);

  await ui.click("tab", "Graph");
  await ui.find("toolbar", "Graph tools", 15000);
  for (const name of ["Arrange", "Reset", "Export"]) {
    await ui.waitFor(() => ui.all("button", new RegExp("^" + name)).length > 0, `the ${name} button`);
  }
  return "the graph pane shows its tools on a live connection";
});
