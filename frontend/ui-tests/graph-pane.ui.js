// Connected to the simulation server, the Graph tab shows the graph pane with its tools (the
// workbench hands the pane its workspace), not the disconnected view.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);

  await ui.click("tab", "Graph");
  await ui.find("toolbar", "Graph tools", 15000);
  for (const name of ["Arrange", "Reset", "Export"]) {
    await ui.waitFor(() => ui.all("button", new RegExp("^" + name)).length > 0, `the ${name} button`);
  }
  return "the graph pane shows its tools on a live connection";
});
