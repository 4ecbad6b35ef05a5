// The main window as the README shows it: connected to the simulation server, the tree open at
// Objects → DistillingSystem → Kettle, Temperature chosen and its details read. With
// --screenshot it is photographed in that state (ui.screenshot()); scripts/readme-screenshots.sh
// makes the light and the dark picture.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);

  const row = (name) => ui.all("treeitem", name)[0];
  const open = (name) => ui.expand(name);
  await open("DistillingSystem");
  await open("Kettle");
  const temperature = await ui.waitFor(() => row("Temperature"), "Temperature below Kettle");
  temperature.click();
  const attribute = ui.attribute;
  await ui.waitFor(() => {
    const value = attribute("Value");
    return value && /\d/.test(value.querySelector(".xq-attribute-value").textContent);
  }, "the Value of Temperature");
  await ui.expectFontsLoaded();
  // The picture shows the settled window: the details read and the reference table showing
  // Temperature's own references, not the Kettle's it showed a moment before.
  await ui.waitFor(() => {
    const details = document.body.textContent;
    const rows = ui.all("row").map((row) => ui.text(row));
    return !details.includes("Loading…") && rows.some((row) => /Inverse/.test(row) && /1:Kettle/.test(row)) &&
      !rows.some((row) => /1:WashStart/.test(row));
  }, "Temperature's details and references");
  await ui.screenshot();
  return "connected, Temperature chosen and its value read";
});
