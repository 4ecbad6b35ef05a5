// The Discovery tool against the simulation server: GetEndpoints and FindServers fill the table
// under their column titles; a closed port says why discovery failed; switching the service and
// back keeps the last call's rows.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();
  await ui.click("button", "Tools");
  await ui.click("menuitem", "Discovery");
  const pane = await ui.find("region", "Discovery");
  const headers = () => Array.from(pane.querySelectorAll('[role="columnheader"]')).map((cell) => cell.textContent.trim()).filter(Boolean);
  const rows = () => Array.from(pane.querySelectorAll('[role="row"]')).filter((row) => row.querySelector('[role="gridcell"]'));
  const send = async () => {
    await ui.click("button", "Send");
    await ui.waitFor(() => ui.all("button", "Send").length > 0, "the request to end");
  };

  // A port nobody listens on: the page's own endpoint port plus one is as good as any closed one.
  const closed = url.replace(/:(\d+)$/, (_, port) => ":" + (Number(port) === 65535 ? 1 : Number(port) + 1));
  await ui.type("Discovery URL", closed);
  await send();
  await ui.waitForText("Discovery failed: BadConnectionRejected (0x80AC0000)");

  await ui.type("Discovery URL", url);
  await send();
  await ui.waitFor(() => rows().length > 0, "endpoint rows");
  const endpointHeaders = headers().join("|");
  if (endpointHeaders !== "Endpoint URL|Security Mode|Security Policy|User Tokens") throw new Error(`GetEndpoints columns ${endpointHeaders}`);
  const endpointCount = rows().length;

  await ui.choose("Service", "FindServers");
  await send();
  await ui.waitFor(() => rows().length > 0, "server rows");
  const serverHeaders = headers().join("|");
  if (serverHeaders !== "Application Name|Application URI|Type|Product URI|Discovery URLs") throw new Error(`FindServers columns ${serverHeaders}`);
  const serverCount = rows().length;

  // Each call replaces the whole outcome: GetEndpoints has no rows until it is sent again, and
  // the FindServers rows come back with their service.
  await ui.choose("Service", "GetEndpoints");
  await ui.waitFor(() => rows().length === 0 && headers()[0] === "Endpoint URL", "an empty endpoint table");
  await ui.choose("Service", "FindServers");
  await ui.waitFor(() => rows().length === serverCount && headers()[0] === "Application Name", "the server rows kept");
  return `${endpointCount} endpoints, ${serverCount} servers, the last rows kept across services`;
});
