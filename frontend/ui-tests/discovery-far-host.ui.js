// Discovery and connection against a server that names itself by a host nobody can reach
// (peers/far_host_peer.mjs): its 200 endpoints carry hosts other than the one typed. The
// Discovery tool lists all 200 endpoints and the server itself; the Connection dialog connects
// through the address the user typed and browses the server's own node.
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => farHost(ui).catch((error) => Promise.reject(new Error(`${step}: ${error && error.message ? error.message : error}`))));

async function farHost(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url || window.__xqUiTest.peerScript !== "far_host_peer.mjs") throw new Error("run with --peer --peer-script far_host_peer.mjs");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();
  await ui.click("button", "Tools");
  await ui.click("menuitem", "Discovery");
  const pane = await ui.find("region", "Discovery");
  const grid = () => pane.querySelector('[role="grid"]');
  const rowCount = () => Number(grid()?.getAttribute("aria-rowcount") || 1) - 1;

  mark("GetEndpoints of 200 endpoints");
  await ui.type("Discovery URL", url);
  const frame = await ui.longestFrame(async () => {
    await ui.click("button", "Send");
    await ui.waitFor(() => rowCount() === 200, "200 endpoint rows", ui.hangTimeout).catch((error) => {
      throw new Error(`${error.message}; ${rowCount()} rows, the pane shows: ${ui.text(pane).slice(0, 300)}`);
    });
  });
  if (!/xq-far-host\.invalid/.test(ui.text(pane))) throw new Error(`the first endpoint's own URL is not shown: ${ui.text(pane).slice(0, 300)}`);

  mark("FindServers");
  await ui.choose("Service", "FindServers");
  await ui.click("button", "Send");
  await ui.waitFor(() => rowCount() === 1 && /urn:xq:far-host-peer/.test(ui.text(pane)), "the server's row").catch((error) => {
    throw new Error(`${error.message}; the pane shows: ${ui.text(pane).slice(0, 300)}`);
  });

  mark("connecting through the typed address");
  await ui.connect(url).catch((error) => {
    const dialog = ui.all("dialog", "Connection Settings")[0];
    throw new Error(`${error.message}; the dialog shows: ${dialog ? ui.text(dialog).slice(300, 1500) : "nothing"}`);
  });
  await ui.click("tab", "Explore");
  await ui.expand("Objects");
  await ui.expand("FarHost");
  await ui.find("treeitem", "Reading");
  return `200 endpoints (longest frame ${frame} ms), connected through the typed address`;
}
