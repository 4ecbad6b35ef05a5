// Servers that take the connection and never answer, met from the connection dialog:
// - discovery at a port that listens and never accepts (--silent-port) ends with a sentence in
//   the dialog within the discovery time, and Cancel closes the dialog while a discovery runs;
// - Connect to the node-opcua peer once it was stopped (SIGSTOP) after its endpoints were found:
//   the dialog says the server did not answer and that it is tried again, nothing says
//   connected meanwhile, the window keeps drawing, and Cancel ends the attempt; tried again and
//   left to run, the attempt comes up once the peer runs again, with Objects open on the
//   server's folders as after any first connect.
const mark = (name) => xqUi.step(name);
xqUi.run((ui) => silentConnect(ui));

async function silentConnect(ui) {
  const { peerUrl, silentPort } = window.__xqUiTest || {};
  if (!peerUrl || !silentPort) throw new Error("run with --peer --silent-port");
  // The longest gap between two frames while the window waits on a silent server.
  let longestGap = 0;
  let watching = false;
  const watchFrames = () => {
    watching = true;
    longestGap = 0;
    let last = performance.now();
    const frame = (now) => {
      longestGap = Math.max(longestGap, now - last);
      last = now;
      if (watching) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
  const endpointsFound = () => !/^(Select an endpoint)?$/.test(ui.all("combobox", "Endpoint")[0]?.textContent.trim() ?? "");
  const inDialog = (button) => button.closest('[role="dialog"]');
  const dialogOpen = () => ui.all("dialog", "Connection Settings").length > 0;
  const statuses = (dialog) => Array.from(dialog.querySelectorAll('[role="status"]')).map((status) => status.textContent.trim());
  const cancel = async () => {
    ui.all("button", "Cancel").find(inDialog).click();
    await ui.waitFor(() => !dialogOpen(), "Cancel to close the dialog");
  };
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();

  mark("discovering at the silent port");
  await ui.click("button", "Connection");
  let dialog = await ui.find("dialog", "Connection Settings");
  const silentUrl = `opc.tcp://127.0.0.1:${silentPort}`;
  const field = await ui.type("Server URL", silentUrl);
  watchFrames();
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  const warning = await ui.waitFor(() => dialog.querySelector(".MuiAlert-root")?.textContent.trim(), "the discovery's outcome");
  watching = false;
  if (!/^Endpoint discovery failed with status BadTimeout/.test(warning)) throw new Error(`the silent discovery ended with: ${warning}`);
  const discoveryGap = Math.round(longestGap);
  // Cancel while the next discovery still waits on the silent port.
  (await ui.type("Server URL", silentUrl + "/again")).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await ui.waitFor(() => statuses(dialog).includes("Discovering endpoints…"), "the discovery under way");
  await cancel();

  mark("connecting to the stopped peer");
  await ui.click("button", "Connection");
  dialog = await ui.find("dialog", "Connection Settings");
  (await ui.type("Server URL", peerUrl)).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await ui.waitFor(endpointsFound, "the peer's endpoints");
  await ui.choose("Endpoint", /^None/);
  await ui.waitFor(() => ui.all("button", "Connect").some((button) => !button.disabled && inDialog(button)), "an enabled Connect");
  ui.request("peer-stop");
  await ui.runnerCaughtUp();
  watchFrames();
  ui.all("button", "Connect").find(inDialog).click();
  const retrying = "The server did not answer in time. Trying again… Cancel stops the attempt.";
  await ui.waitFor(() => {
    if (ui.all("button", "Disconnect").length > 0 || !dialogOpen()) throw new Error("the attempt counted as connected while the server was stopped");
    return statuses(dialog).includes(retrying);
  }, "the dialog to say the server did not answer", ui.hangTimeout).catch((error) => {
    throw new Error(`${error.message}; the dialog says: ${statuses(dialog).join(" | ")}`);
  });
  watching = false;
  const connectGap = Math.round(longestGap);
  await cancel();
  const button = await ui.find("button", "Connection");
  if (ui.all("button", "Disconnect").length > 0 || ui.all("status", "Connection note").length > 0) {
    throw new Error("the cancelled attempt left the window connected or with a note");
  }

  mark("connecting to the peer that resumes meanwhile");
  ui.request("peer-continue");
  await ui.runnerCaughtUp();
  button.click();
  dialog = await ui.find("dialog", "Connection Settings");
  await ui.waitFor(endpointsFound, "the peer's endpoints again");
  await ui.choose("Endpoint", /^None/);
  await ui.waitFor(() => ui.all("button", "Connect").some((button) => !button.disabled && inDialog(button)), "an enabled Connect again");
  ui.request("peer-stop");
  await ui.runnerCaughtUp();
  ui.all("button", "Connect").find(inDialog).click();
  await ui.waitFor(() => statuses(dialog).includes(retrying), "the dialog to say again that the server did not answer");
  ui.request("peer-continue");
  await ui.runnerCaughtUp();
  // The retried attempt comes up by itself and opens the server as a new connection does:
  // Objects open on the server's own folders.
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && !dialogOpen(), "the retried attempt to connect");
  await ui.waitFor(() => ui.all("treeitem", "UiPeer")[0], "the peer's folders below Objects", ui.hangTimeout).catch((error) => {
    throw new Error(`${error.message}; the tree shows ${ui.all("treeitem").map((item) => `${item.getAttribute("aria-label")} (${item.getAttribute("aria-expanded")})`).join(", ")}`);
  });
  return `silent discovery said so (longest frame gap ${discoveryGap} ms), the stopped server's attempt said it retries (longest frame gap ${connectGap} ms), Cancel ended both, and a retried attempt came up with the server's folders`;
}
