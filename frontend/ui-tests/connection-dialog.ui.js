// The connection dialog against the simulation server: the URL field fills its row, a URL that
// is no OPC UA endpoint is refused with the form's sentence, the simulation server's endpoints
// are discovered, the connection comes up and goes down again. Prints the longest frame seen
// while the native side discovered and connected.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.waitForSelector("[data-xq-workbench]");

  // A fresh configuration folder greets with the first-start dialog; it is not under test here.
  await ui.dismissWelcome();

  // The longest stall of the page's thread in each phase: opening the dialog (its module loads
  // on demand), then the native side's discovery and connect, which must leave the page
  // responsive. A 10 ms timer that fires late measures how long the thread was busy.
  const longest = {};
  let phase = "open";
  let last = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    longest[phase] = Math.max(longest[phase] ?? 0, now - last - 10);
    last = now;
  }, 10);

  await ui.click("button", "Connection");
  await ui.find("dialog", "Connection Settings");
  // The URL field takes the row beside its refresh button, which keeps its own width.
  {
    const refresh = await ui.find("button", "Refresh endpoints");
    const row = refresh.closest(".xq-field-row");
    const field = (await ui.find("textbox", "Server URL")).closest(".MuiTextField-root");
    const spare = ui.box(row).width - ui.box(field).width - ui.box(refresh).width;
    if (spare > 24) throw new Error(`the Server URL field leaves ${Math.round(spare)} px of its row unused`);
  }
  const server = await ui.type("Server URL", "http://x");
  server.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await ui.waitForText("Enter a valid opc.tcp://, opc.ws://, opc.wss://, opc.http:// or opc.https:// endpoint");

  phase = "discover";
  const field = await ui.type("Server URL", url);
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await ui.waitFor(() => {
    const endpoint = ui.all("combobox", "Endpoint")[0];
    return endpoint && !/Select an endpoint/.test(endpoint.textContent) && endpoint.textContent.trim() !== "";
  }, "a discovered endpoint", ui.hangTimeout).catch((error) => {
    const dialog = ui.all("dialog", "Connection Settings")[0];
    throw new Error(`${error.message}; the dialog shows: ${dialog ? dialog.textContent : "nothing"}`);
  });
  await ui.waitFor(() => ui.all("button", "Connect").some((button) => !button.disabled && button.closest('[role="dialog"]')), "an enabled Connect");
  const connect = ui.all("button", "Connect").find((button) => button.closest('[role="dialog"]'));
  phase = "connect";
  connect.click();
  await ui.waitFor(() => ui.all("dialog", "Connection Settings").length === 0, "the dialog to close once connected");
  phase = "disconnect";
  await ui.click("button", "Disconnect");
  await ui.find("button", "Connect");
  clearInterval(timer);
  const frames = Object.entries(longest).map(([name, ms]) => `${name} ${Math.round(ms)} ms`).join(", ");
  return `connected to ${url} and disconnected; longest stalls: ${frames}`;
});
