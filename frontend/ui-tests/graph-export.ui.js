// The reference graph of a live connection, arranged and exported: "Arrange" lays out the
// initial cards through the layout worker and the native router, and "Export" → SVG goes
// through the native save dialog (the runner answers it and checks the file it finds).
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation --save-as");
  await ui.connect(url);
  await ui.click("tab", "Graph");
  const tools = await ui.find("toolbar", "Graph tools");
  const arrange = await ui.waitFor(() => ui.all("button", /^Arrange/).find((button) => !button.disabled), "an enabled Arrange");
  const started = performance.now();
  arrange.click();
  await ui.waitFor(() => ui.all("progressbar", "Arranging").length > 0 || !arrange.disabled, "the arrangement to start");
  await ui.waitFor(() => ui.all("progressbar", "Arranging").length === 0 && !arrange.disabled, "the arrangement to end");
  const arranged = Math.round(performance.now() - started);
  const alert = tools.querySelector('[role="alert"]');
  if (alert) throw new Error(`the graph reports: ${alert.textContent}`);

  await ui.click("button", /^Export/);
  await ui.click("menuitem", "SVG");
  await ui.find("button", "Exporting…");
  await ui.waitFor(() => ui.all("button", "Export").some((button) => !button.disabled), "the export to finish");
  const failed = tools.querySelector('[role="alert"]');
  if (failed) throw new Error(`the export reports: ${failed.textContent}`);
  return `arranged in ${arranged} ms, exported as SVG`;
});
