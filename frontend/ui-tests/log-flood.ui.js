// The Log History window keeps its Info rows under a flood of the stack's Debug lines: with its
// history buffer at the smallest size (100 rows), a subscription publishing every 50 ms sends
// Debug lines by the hundred. The Info rows the window showed before the flood are still there
// after it, in the default Info+ view and with Debug+ chosen, and Debug+ holds at most the
// buffer's worth of Debug rows beside them. The main window starts the flood and hands the run
// to the Log History window, which judges what it shows.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);
  await ui.openWindow("log");
  await ui.waitForWindow("log", (state) => state.mounted, "the Log History window");
  // The flood: what the Data Change window would ask for, a subscription every 50 ms and an item
  // on the server's clock sampled as often.
  const act = (payload) => window.__xqWorkspaceReceive(JSON.stringify({ kind: "action", payload, workspace: "monitoring" }));
  act({ type: "addSubscription", settings: { publishingInterval: 50 } });
  await ui.click("tab", "DataChange");
  const subscriptions = await ui.find("region", "Subscriptions");
  await ui.waitFor(() => Number(subscriptions.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) > 1, "the subscription");
  act({ type: "addDataChange", settings: { nodeId: "i=2258", label: "Clock", browseName: "CurrentTime", nodeClass: 2, attributeId: 13, samplingInterval: 50 } });
  await ui.handOver("log", logWindowPart);
  return "handed over to the Log History window";
});

// Runs in the Log History window (only what is inside the function travels there).
function logWindowPart() {
  xqUi.run(async (ui) => {
    let debugArrived = 0;
    const receive = window.__xqNativeReceive;
    window.__xqNativeReceive = (raw) => {
      try {
        const message = typeof raw === "string" ? JSON.parse(raw) : raw;
        if (message && message.kind === "notification" && Array.isArray(message.payload)) {
          debugArrived += message.payload.filter((item) => item && item.type === "log" && item.level === "debug").length;
        }
      } catch (_) {
        // The page's own receiver judges it.
      }
      return receive(raw);
    };
    const grid = await ui.find("grid", "Log History");
    const messages = () => Array.from(grid.querySelectorAll('[role="row"][data-rowindex]'))
      .map((row) => ({ level: row.querySelector('[data-field="level"]')?.textContent.trim().toLowerCase() || "", text: row.querySelector('[data-field="message"]')?.textContent || "" }));
    // The log draws the rows in its view and counts them all for assistive technology.
    const rowCount = () => Number(grid.getAttribute("aria-rowcount") || 1) - 1;
    const scroller = () => grid.querySelector(".xq-log-scroller");

    await ui.click("button", "Log settings");
    const buffer = await ui.find("textbox", "History Buffer", 10000).catch(() => document.querySelector('input[aria-label="History Buffer"]'));
    if (!buffer) throw new Error("no History Buffer field");
    buffer.focus();
    ui.setValue(buffer, 100);
    buffer.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await ui.click("button", "Close");

    const opened = await ui.waitFor(() => messages().find((row) => /SecureChannel opened/.test(row.text))?.text, "the SecureChannel opened row");
    const before = messages().filter((row) => row.level !== "debug").length;

    const flood = async (rows, what) => {
      const start = debugArrived;
      await ui.waitFor(() => debugArrived - start >= rows, `${rows} Debug lines`);
    };
    const stillThere = async (view) => {
      // The oldest rows are at the log's top.
      scroller().scrollTop = 0;
      await ui.waitFor(() => messages().some((row) => row.text === opened), `the SecureChannel opened row in ${view} after the flood`);
    };

    await flood(250, "flooding with Info+ shown");
    await stillThere("Info+");
    const infoAfter = rowCount();
    if (infoAfter < before) throw new Error(`Info+ showed ${before} rows before the flood and ${infoAfter} after it`);
    if (messages().some((row) => row.level === "debug")) throw new Error("Info+ shows Debug rows");

    await ui.choose("Minimum log level", "Debug+");
    await ui.waitFor(() => messages().some((row) => row.level === "debug"), "Debug rows in Debug+");
    await flood(250, "flooding with Debug+ shown");
    await stillThere("Debug+");
    const debugShown = rowCount() - infoAfter;
    if (debugShown > 100) throw new Error(`Debug+ holds ${debugShown} Debug rows beside ${infoAfter} others, over the buffer of 100`);
    return `${debugArrived} Debug lines arrived; the ${infoAfter} Info+ rows stayed, beside ${debugShown} Debug rows in Debug+`;
  });
}
