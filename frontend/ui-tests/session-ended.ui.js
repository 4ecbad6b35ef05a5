// The UI peer ends the program's session while data-change items of a saved connection
// (run_ui_test.py --peer-workspace 5) and an event item are monitored, its channel kept open,
// as a server's administrator ends sessions: the program comes back with a new session and
// every item is still listed and restored, the events shown are kept and the new ones follow
// them, each once.
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => sessionEnded(ui).catch((error) => Promise.reject(new Error(`${step}: ${error && error.message ? error.message : error}`))));

async function sessionEnded(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer --peer-workspace 5");
  // What the program logs and which items it says are lost, told when something fails.
  const log = [];
  const receive = window.__xqNativeReceive;
  window.__xqNativeReceive = (raw) => {
    try {
      const message = typeof raw === "string" ? JSON.parse(raw) : raw;
      if (message && message.kind === "notification" && Array.isArray(message.payload)) {
        for (const item of message.payload) {
          if (item && item.type === "log" && item.level !== "debug") log.push(`${item.level} ${item.message}`);
          if (item && item.type === "resourceLost") log.push(`lost ${item.resource}`);
        }
      }
    } catch (_) {
      // Not ours to judge; the page's own receiver reports it.
    }
    return receive(raw);
  };
  const told = () => `; the log ends: ${log.slice(-12).join(" / ")}`;

  mark("restoring the saved connection");
  await ui.connectSaved(url);
  await ui.click("tab", "DataChange");
  const dataItems = await ui.find("region", "DataChange MonitoredItems");
  const rowCount = (region) => Number(region.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) - 1;
  await ui.waitFor(() => rowCount(dataItems) === 5, "the 5 saved items");

  mark("adding an event item");
  await ui.addMessageEventItem();
  const eventItems = await ui.find("region", "Event MonitoredItems");
  const history = await ui.find("region", "Event History");
  const messages = () => Array.from(history.querySelectorAll('[role="row"][data-id]'))
    .map((row) => (row.querySelector('[data-field="Message"]')?.textContent ?? "").trim());
  await ui.waitFor(() => messages().length >= 3, "three events");

  mark("the server ends the session");
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const kept = messages();
  ui.request("peer-end-sessions");
  await ui.waitFor(() => note() !== "", "the note that the connection was lost");
  await ui.waitFor(() => note() === "" && ui.all("button", "Disconnect").length > 0, "the new session");
  await ui.waitFor(() => messages().length >= kept.length + 3, "three events after the new session", ui.hangTimeout).catch((error) => {
    throw new Error(`${error.message}; ${rowCount(eventItems)} event items listed${told()}`);
  });
  const now = messages();
  if (now.slice(0, kept.length).join("|") !== kept.join("|")) throw new Error(`the kept events changed: ${JSON.stringify(now)}`);
  const after = now.slice(kept.length);
  const doubled = after.filter((message, index) => after.indexOf(message) !== index);
  if (doubled.length > 0) throw new Error(`events arrived twice after the new session: ${JSON.stringify(after)}`);
  await ui.click("tab", "DataChange");
  if (rowCount(dataItems) !== 5) throw new Error(`${rowCount(dataItems)} data-change items listed after the new session${told()}`);
  return `${kept.length} events kept, then ${after.length} more; the 5 data-change items kept`;
}
