// The simulation window's log follows its newest row unless the user scrolled up: the server is
// started from the window (its start-up lines overflow the log), stopped while the user reads
// the top of the log (the view stays there), and started again once the user scrolled back to
// the bottom (the view follows the new rows again); stopped once more, a long run of rows sent
// at once is followed to its last row, and the rows after it too. The main window hands the run
// to the simulation window, which judges its own log.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.openWindow("simulation");
  await ui.waitForWindow("simulation", (state) => state.mounted, "the simulation window");
  const port = window.__xqUiTest && window.__xqUiTest.freePort;
  if (!port) throw new Error("run with --free-port");
  await ui.handOver("simulation", simulationWindowPart, { args: [port] });
  return "handed over to the simulation window";
});

// Runs in the simulation window (only what is inside the function travels there).
// Called with the helper kit and the port.
function simulationWindowPart(_ui, port) {
  xqUi.run(async (ui) => {
    (await ui.waitFor(() => ui.button("Server settings"), "Server settings")).click();
    ui.setValue(await ui.waitFor(() => ui.field("Port"), "the Port field"), port);
    ui.button("Close")?.click();
    await ui.waitFor(() => !document.querySelector(".MuiPopover-root, .MuiModal-root"), "the server settings to close");

    const grid = await ui.find("grid", "Simulation server log entries");
    const scroller = () => grid.querySelector(".xq-log-scroller");
    const rowCount = () => Number(grid.getAttribute("aria-rowcount") || 1) - 1;
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    // The newest row drawn and inside the scroller's view.
    const newestInView = () => {
      const box = scroller();
      const rows = Array.from(grid.querySelectorAll('[role="row"][data-rowindex]'));
      const newest = rows.reduce((last, row) => (Number(row.dataset.rowindex) > Number(last?.dataset.rowindex ?? -1) ? row : last), null);
      if (!box || !newest || Number(newest.dataset.rowindex) !== rowCount() - 1) return false;
      const view = box.getBoundingClientRect();
      const row = newest.getBoundingClientRect();
      return row.top >= view.top - 1 && row.bottom <= view.bottom + 1;
    };
    // New rows arrive and the grid lays them out; what follows them has had its frame.
    const afterNewRows = async (what, action) => {
      const count = rowCount();
      const height = scroller().scrollHeight;
      action();
      await ui.waitFor(() => rowCount() > count && scroller().scrollHeight > height, what);
      await frame();
      await frame();
    };
    const toggle = (name) => async () => {
      const button = await ui.waitFor(() => ui.enabled(ui.button(name)) && ui.button(name), `the ${name} button`);
      return button;
    };

    const start = await toggle("Start server")();
    await afterNewRows("the server's start-up lines", () => start.click());
    await ui.waitFor(() => scroller().scrollHeight > scroller().clientHeight + 40, "a log longer than its view");
    await ui.waitFor(() => newestInView(), "the newest row in view after the start");

    const stop = await toggle("Stop server")();
    scroller().scrollTop = 0;
    await ui.waitFor(() => scroller().scrollTop === 0, "the log scrolled to its top");
    await afterNewRows("the server's shut-down lines", () => stop.click());
    if (scroller().scrollTop !== 0 || newestInView()) throw new Error(`the log moved to ${scroller().scrollTop} while the user read its top`);

    const again = await toggle("Start server")();
    scroller().scrollTop = scroller().scrollHeight;
    await ui.waitFor(() => newestInView(), "the newest row in view at the bottom");
    const before = rowCount();
    await afterNewRows("the server's start-up lines again", () => again.click());
    await ui.waitFor(() => newestInView(), "the newest row in view after the restart");
    const restarted = rowCount();

    // A run of 130 rows at once, more than four views of the log, and 50 more after it. The
    // server stopped, so that no rows of its own come among these.
    const stopAgain = await toggle("Stop server")();
    await afterNewRows("the server's shut-down lines again", () => stopAgain.click());
    await ui.waitFor(() => ui.enabled(ui.button("Start server")), "the server stopped");
    const drawn = (text) => Array.from(grid.querySelectorAll('[role="row"] [data-field="message"]')).some((cell) => cell.textContent === text);
    let sent = 0;
    const send = async (count, where) => {
      for (let line = 0; line < count; line += 1) {
        sent += 1;
        const row = { type: "log", timestamp: "00:00:00.000", level: "info", category: "Simulation", message: `Line ${sent} sent at once` };
        window.__xqNativeReceive(JSON.stringify({ kind: "notification", payload: [row] }));
      }
      const last = `Line ${sent} sent at once`;
      await ui.waitFor(() => drawn(last) && newestInView(), `"${last}" and the newest row in view ${where}`);
    };
    await send(130, "after a long run of rows");
    await send(50, "after more rows");
    return `the log followed its ${before}, ${restarted} and then ${rowCount()} rows, and stayed at its top while the user read it`;
  });
}
