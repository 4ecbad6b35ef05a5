// The simulation window's server settings work from the keyboard alone, with real key presses:
// Enter on their button opens them with the focus in the port field, a port typed there is the
// one the server starts on, Escape closes them and gives the focus back to their button; while
// the server runs the locked panel still takes the focus and Escape still closes it.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  const port = window.__xqUiTest && window.__xqUiTest.freePort;
  if (!port) throw new Error("run with --free-port");
  await ui.openWindow("simulation");
  await ui.waitForWindow("simulation", (state) => state.mounted, "the simulation window");
  await ui.handOver("simulation", simulationWindowPart, { args: [port] });
  return "handed over to the simulation window";
});

// Runs in the simulation window (only what is inside the function travels there).
function simulationWindowPart(_ui, port) {
  xqUi.run(async (ui) => {
    const hex = (text) => Array.from(new TextEncoder().encode(text), (b) => b.toString(16).padStart(2, "0")).join("");
    let released = 0;
    document.addEventListener("keyup", () => { released += 1; }, true);
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    // Keys pressed in this window (xdotool names, "," between presses); resolves once the page
    // saw them all released and has drawn the result.
    const press = async (keys) => {
      const wanted = released + keys.split(",").length;
      ui.request(`key-${hex(keys)}-simulation`);
      await ui.waitFor(() => released >= wanted, `the keys ${keys}`);
      await frame();
      await frame();
    };
    const settings = () => document.querySelector('[role="dialog"][aria-label="Server settings"]');
    const settingsButton = () => ui.button("Server settings");
    const focused = () => document.activeElement;

    const start = await ui.waitFor(() => ui.enabled(ui.button("Start server")) && ui.button("Start server"), "the Start server button");
    // The runner gives this window the keyboard focus before it presses: a request that
    // focused the main window could land after it and take the keys there.
    settingsButton().focus();
    await press("Return");
    await ui.waitFor(() => settings() && focused() === ui.field("Port"), "the port field focused in the opened settings");
    await press(["ctrl+a", ...String(port)].join(","));
    await ui.waitFor(() => ui.field("Port").value === String(port), `the port ${port} typed`);
    await press("Escape");
    await ui.waitFor(() => !settings() && focused() === settingsButton(), "Escape to close the settings onto their button");

    await press("shift+Tab");
    if (focused() !== start) throw new Error(`shift+Tab from the settings button reached ${ui.label(focused()) || focused().tagName}`);
    await press("Return");
    await ui.waitFor(() => ui.enabled(ui.button("Stop server")), "the server to run");

    // Running: the port is locked, the panel itself takes the focus and shows the typed port's endpoint.
    settingsButton().focus();
    await press("Return");
    await ui.waitFor(() => settings() && focused() === settings(), "the locked settings to take the focus");
    if (!settings().textContent.includes(`:${port}`)) throw new Error(`the server runs elsewhere: ${settings().textContent}`);
    await press("Escape");
    await ui.waitFor(() => !settings() && focused() === settingsButton(), "Escape to close the locked settings");

    ui.button("Stop server").click();
    await ui.waitFor(() => ui.enabled(ui.button("Start server")), "the server to stop");
    return `the settings opened, took port ${port} and closed from the keyboard`;
  });
}
