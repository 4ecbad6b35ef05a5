// The Log History window exports every row it holds while the stack's Debug lines flood it: a
// subscription publishing every 50 ms sends them by the hundred, Debug+ is chosen, and the main
// window numbers the flood with application errors ("flood marker 00000" on) as it goes. Export
// CSV pressed during the flood once marker 200 or a later one shows hands the save dialog a file that the
// runner's check (peers/log_flood_csv_check.mjs) reads back: the Info row from before the
// flood, Debug rows, and the markers from the first on, each once, in order, up to at least 200.
// A failure, and the program's limit on a script, name the step the script was in.
const mark = (name) => xqUi.step(name);
xqUi.run((ui) => floodExport(ui));

async function floodExport(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  mark("connecting");
  await ui.connect(url);
  await ui.openWindow("log");
  await ui.waitForPainted("log");
  const inLog = (fn, ...args) => ui.evaluateIn("log", fn, { args });

  // The log window counts the Debug rows that reach it.
  await inLog(() => {
    window.__xqDebugArrived = 0;
    const receive = window.__xqNativeReceive;
    window.__xqNativeReceive = (raw) => {
      try {
        const message = typeof raw === "string" ? JSON.parse(raw) : raw;
        if (message && message.kind === "notification" && Array.isArray(message.payload)) {
          window.__xqDebugArrived += message.payload.filter((item) => item && item.type === "log" && item.level === "debug").length;
        }
      } catch (_) {
        // The page's own receiver judges it.
      }
      return receive(raw);
    };
    return "watching";
  });
  const shows = async (text) => (await inLog((ui, text) => String(ui.text(document.body).includes(text)), text)) === "true";
  mark("the SecureChannel opened row");
  await ui.waitFor(() => shows("SecureChannel opened"), "the SecureChannel opened row");

  mark("the flood");
  const act = (payload) => window.__xqWorkspaceReceive(JSON.stringify({ kind: "action", payload, workspace: "monitoring" }));
  act({ type: "addSubscription", settings: { publishingInterval: 50 } });
  await ui.click("tab", "DataChange");
  const subscriptions = await ui.find("region", "Subscriptions");
  await ui.waitFor(() => Number(subscriptions.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) > 1, "the subscription");
  act({ type: "addDataChange", settings: { nodeId: "i=2258", label: "Clock", browseName: "CurrentTime", nodeClass: 2, attributeId: 13, samplingInterval: 50 } });
  await inLog((ui) => { ui.choose("Minimum log level", "Debug+"); return "chosen"; });
  await ui.waitFor(async () => Number(await inLog(() => String(window.__xqDebugArrived))) >= 100, "100 Debug lines");

  // The markers go on until the file is saved, so the export is pressed in the middle of them.
  let markers = 0;
  let marking = true;
  const numbering = (async () => {
    while (marking) {
      window.xqWindow.postMessage(`application-error:flood marker ${String(markers).padStart(5, "0")}`);
      markers += 1;
      await ui.sleep(5);
    }
  })();
  mark("exporting during the flood");
  // The window follows the newest rows: a slow look finds a later marker than 200 shown, not 200.
  const newestMarker = async () => Number(await inLog((ui) => String(Math.max(-1,
    ...Array.from(ui.text(document.body).matchAll(/flood marker (\d{5})/g), (found) => Number(found[1]))))));
  await ui.waitFor(async () => (await newestMarker()) >= 200, "marker 200 or a later one in the Log History window");
  await inLog((ui) => { ui.click("button", "Export CSV"); return "clicked"; });
  await ui.waitForSavedFile();
  marking = false;
  await numbering;
  const debug = await inLog(() => String(window.__xqDebugArrived));
  return `exported during the flood: ${debug} Debug lines and ${markers} markers had arrived by the save`;
}
