// The main window connected to the program's own simulation server, the kettle's Temperature
// monitored, while the server is stopped and started again from the Simulation Server window:
// once stopped, the main window says the connection was lost and marks the value "Not live"
// rather than showing it as current; started again, the connection comes back by itself and the
// value is live and changing once more.
// Run with --free-port. A failure, and the program's limit on a script, name the step the script was in.
const mark = (name) => xqUi.step(name);
xqUi.run((ui) => simulationRestart(ui));

async function simulationRestart(ui) {
  const port = window.__xqUiTest && window.__xqUiTest.freePort;
  if (!port) throw new Error("run with --free-port");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();

  mark("opening the simulation window");
  await ui.openWindow("simulation");
  await ui.waitForPainted("simulation");
  // A button of the simulation window pressed once it is enabled, as a user waits for it.
  const press = (name) => ui.waitFor(async () => (await ui.evaluateIn("simulation", (ui, name) => {
    const button = ui.button(name);
    if (!button || !ui.enabled(button)) return "";
    button.click();
    return "pressed";
  }, { args: [name] })) === "pressed", `the ${name} button of the simulation window`);
  await press("Server settings");
  await ui.waitFor(async () => (await ui.evaluateIn("simulation", (ui, port) => {
    const field = ui.field("Port");
    if (!field) return "";
    ui.setValue(field, port);
    ui.button("Close")?.click();
    return "set";
  }, { args: [port] })) === "set", "the Port field of the server settings");
  const running = () => ui.evaluateIn("simulation", (ui) => String(ui.enabled(ui.button("Stop server") ?? null) === true));
  mark("starting the server");
  await press("Start server");
  await ui.waitFor(async () => (await running()) === "true", "the server to run");

  mark("connecting");
  await ui.connect(`opc.tcp://127.0.0.1:${port}`, { endpoint: /None/ });
  const treeItem = (name) => ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`);
  for (const name of ["DistillingSystem", "Kettle"]) await ui.expand(name);
  const temperature = await treeItem("Temperature");
  await ui.click("tab", "DataChange");
  const items = await ui.find("region", "DataChange MonitoredItems");
  await ui.dragAndDrop(temperature, items);
  const cell = () => Array.from(items.querySelectorAll('[role="row"]')).find((row) => row.textContent.includes("Temperature"))
    ?.querySelector('[data-field="value"][role="gridcell"]');
  const reading = () => {
    const found = cell();
    if (!found) return null;
    return { mark: found.querySelector(".xq-stale-mark")?.textContent || "", text: ui.text(found) };
  };
  const liveText = () => { const now = reading(); return now && now.mark === "" && /\d/.test(now.text) ? now.text : ""; };
  mark("the first values");
  const first = await ui.waitFor(liveText, "a live Temperature value");
  await ui.waitFor(() => liveText() && liveText() !== first, "the Temperature value to change");

  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const lostNote = "The connection to the server was lost. Retrying…";
  mark("stopping the server from its window");
  await press("Stop server");
  await ui.waitFor(() => note() === lostNote, "the lost-connection note");
  await ui.waitFor(() => reading()?.mark === "Not live", "the Not live mark on the value");
  // While stopped nothing may come as if it were live.
  const live = [];
  const watch = new MutationObserver(() => { if (note() === lostNote && liveText()) live.push(liveText()); });
  watch.observe(items, { subtree: true, childList: true, characterData: true });
  await ui.sleep(3000);

  mark("starting the server again from its window");
  await press("Start server");
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection");
  watch.disconnect();
  if (live.length > 0) throw new Error(`while the server was stopped the value read as live: ${live.slice(0, 3).join(", ")}`);
  mark("the values after the restart");
  const again = await ui.waitFor(liveText, "a live Temperature value after the restart");
  await ui.waitFor(() => liveText() && liveText() !== again, "the Temperature value to change after the restart");
  return `Temperature ${first} before the stop, marked Not live while stopped, ${again} after the restart`;
}
