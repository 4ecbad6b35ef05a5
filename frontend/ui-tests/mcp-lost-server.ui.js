// The AI/MCP pane while a real agent reads on (--mcp-agent-mode across-loss) and the UI peer is
// killed and started again: the MCP log goes on listing the agent's calls, those made while the
// connection is lost as failed, and once the connection is back its reads are OK again (20 of
// them, when the agent ends); the agent's calls answer within its bound throughout. Prints the log's rows of each kind and the
// longest frame meanwhile.
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => readAcrossLoss(ui).catch((error) => {
  const notes = ui.all("alert").concat(ui.all("status")).map((element) => ui.text(element)).filter(Boolean).join(" | ");
  const log = ui.all("region", "MCP log")[0];
  const rows = log ? Array.from(log.querySelectorAll('[role="row"][aria-rowindex]')).slice(-4).map((row) => row.textContent).join(" / ") : "no log";
  throw new Error(`${step}: ${error && error.message ? error.message : error}; the window's notes: ${notes}; the log's last rows: ${rows}`);
}));

async function readAcrossLoss(ui) {
  const { peerUrl: url, mcpPort: port } = window.__xqUiTest || {};
  if (!url || !port) throw new Error("run with --peer --mcp-agent");
  await ui.connect(url, { endpoint: /^None/ });
  await ui.click("tab", "AI/MCP");
  await ui.waitFor(() => !ui.all("button", "Start MCP")[0]?.disabled, "Start MCP to be enabled once connected");
  await ui.type("MCP port", String(port));
  await ui.click("button", "Start MCP");
  const log = await ui.find("region", "MCP log");
  // The agent's reads by their place in the log, each as it was drawn: the log draws the rows in
  // view and follows its newest, so every row is drawn as it comes and kept here once it scrolls away.
  const seen = new Map();
  let failedRow = "";
  const look = () => {
    for (const row of log.querySelectorAll('[role="row"][aria-rowindex]')) {
      if (!row.textContent.includes("read_node")) continue;
      const ok = /OK$/.test(row.textContent.trim());
      seen.set(Number(row.getAttribute("aria-rowindex")), ok);
      if (!ok) failedRow ||= ui.text(row);
    }
  };
  const watch = new MutationObserver(look);
  watch.observe(log, { subtree: true, childList: true, characterData: true });
  const reads = () => {
    look();
    return Array.from(seen, ([index, ok]) => ({ index, ok }));
  };
  const newest = () => Math.max(0, ...reads().map((read) => read.index));
  const since = (index, ok) => reads().filter((read) => read.index > index && read.ok === ok).length;
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const lostNote = "The connection to the server was lost. Retrying…";

  let before = 0;
  let failed = 0;
  let after = 0;
  const frame = await ui.longestFrame(async () => {
    mark("the agent's reads before the loss");
    await ui.waitFor(() => since(0, true) >= 5, "five OK reads in the MCP log");
    before = since(0, true);

    mark("the agent's reads while the connection is lost");
    ui.request("peer-kill");
    await ui.waitFor(() => note() === lostNote, "the lost-connection note");
    const atLoss = newest();
    await ui.waitFor(() => since(atLoss, false) >= 3, "failed reads in the MCP log while the connection is lost");
    failed = since(atLoss, false);

    mark("the agent's reads after the reconnection");
    ui.request("peer-start");
    await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "", "the reconnection");
    // The agent ends after 20 OK reads past its failed ones; the pane is stopped only then.
    const firstFailed = Math.min(...reads().filter((read) => read.index > atLoss && !read.ok).map((read) => read.index));
    await ui.waitFor(() => since(firstFailed, true) >= 20, "20 OK reads in the MCP log after the reconnection");
    after = since(firstFailed, true);
  });
  watch.disconnect();
  // Still started: the pane offers its stop, and stops.
  await ui.click("button", "Stop MCP");
  await ui.find("button", "Start MCP");
  return `the MCP log listed ${before} OK reads before the loss, ${failed}+ failed while it lasted and ${after} OK after the reconnection (a failed one: "${failedRow}"); longest frame ${frame} ms`;
}
