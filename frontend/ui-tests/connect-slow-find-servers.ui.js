// Connecting to a server whose FindServers answers only after 20 s (peers/far_host_peer.mjs with
// XQ_FAR_HOST_PEER_SLOW_FINDS) while its endpoints and the rest answer at once: the Connection
// dialog reads the endpoints, connects at the endpoint it chose well within the connection
// time-out instead of trying again for ever, and the server's own node is browsed.
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => slowFinds(ui).catch((error) => Promise.reject(new Error(`${step}: ${error && error.message ? error.message : error}`))));

async function slowFinds(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url || window.__xqUiTest.peerScript !== "far_host_peer.mjs") throw new Error("run with --peer --peer-script far_host_peer.mjs");

  mark("connecting");
  const clicked = await ui.connect(url).catch((error) => {
    const dialog = ui.all("dialog", "Connection Settings")[0];
    throw new Error(`${error.message}; the dialog shows: ${dialog ? ui.text(dialog).slice(300, 1500) : "nothing"}`);
  });
  const connectedAfter = Math.round(performance.now() - clicked);

  mark("browsing");
  await ui.click("tab", "Explore");
  await ui.expand("Objects");
  await ui.expand("FarHost");
  await ui.find("treeitem", "Reading");
  return `connected past the slow FindServers ${connectedAfter} ms after Connect`;
}
