// The FX pane has no tab; the self-test's own route shows it. Disconnected it asks for a
// connection; on the distillery simulation, which has no FX namespace, it says so after the
// search and offers its toolbar.
xqUi.run(async (ui) => {
  const { simulationUrl: url } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --simulation");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();
  if (ui.all("tab", /FX/).length > 0) throw new Error("a tab shows the FX pane");

  window.dispatchEvent(new CustomEvent("xq-ui-test-show-pane", { detail: "fx" }));
  await ui.waitForText("Connect to a Connection Manager to use OPC UA FX.");

  await ui.connect(url);
  window.dispatchEvent(new CustomEvent("xq-ui-test-show-pane", { detail: "fx" }));
  await ui.find("region", "OPC UA FX");
  await ui.waitForText("This server does not expose an OPC UA FX Connection Manager.");
  for (const name of ["Refresh", "Edit sets…", "Process sets…"]) await ui.find("button", name);
  const edit = ui.all("button", "Edit sets…")[0];
  if (!edit.disabled) throw new Error("Edit sets… is enabled without a manager");
  return "the FX pane reports a server without a Connection Manager";
});
