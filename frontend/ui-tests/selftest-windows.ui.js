// The "windows" self-test, run by the program in the primary main window after the helper kit: a
// second window group opens, this group connects to a port where nothing listens and keeps
// retrying while the second stays untouched; the second group then closes this main window,
// opens a third group, and the groups stand as they should.

// The first group's main window: its connection button shows the retry ("waiting" until then).
function retryButton(ui) {
  const button = Array.from(document.querySelectorAll("button")).find((b) => ui.shown(b) && ui.text(b) === "Automatic Retry");
  if (!button) return "waiting";
  const box = button.getBoundingClientRect();
  if (Math.abs(box.width - 120) > 0.5 || Math.abs(box.height - 28) > 0.5) return "connection-button-size";
  const style = getComputedStyle(button);
  const left = parseFloat(style.paddingLeft);
  const right = parseFloat(style.paddingRight);
  if (!(left >= 10) || !(right >= 10)) return "connection-button-padding";
  const label = button.querySelector(".xq-connection-button-label");
  const icon = button.querySelector(".MuiButton-endIcon") || button.querySelector("svg");
  if (!label || !icon) return "connection-button-overflow";
  const l = label.getBoundingClientRect();
  const i = icon.getBoundingClientRect();
  if (l.left < box.left + left - 0.5 || i.right > box.right - right + 0.5 || l.right > i.left + 0.5 || l.height > box.height + 0.5)
    return "connection-button-overflow";
  const centre = ui.centre(button);
  if (Math.abs(ui.centre(label) - centre) > 0.5 || Math.abs(ui.centre(icon) - centre) > 0.5) return "connection-button-not-centered";
  return "retrying";
}

// The second group's main window: untouched by the first group's connection, and its layout;
// "independent" when all holds.
function secondWindow(ui) {
  const byText = (name) => Array.from(document.querySelectorAll("button")).find((b) => ui.shown(b) && ui.text(b) === name) || null;
  const connect = byText("Connect");
  const connection = byText("Connection");
  const tools = Array.from(document.querySelectorAll("button")).find((b) => ui.label(b) === "Tools");
  if (!connect || !connection || !tools) return "changed";
  if (byText("Simulation Server") || byText("Export")) return "tools-actions-still-in-tab-bar";
  const attributes = ui.region("Node attributes");
  if (Array.from(document.querySelectorAll(".xq-attribute-line")).some(ui.shown) || (attributes && ui.shown(attributes)))
    return "disconnected-attributes-not-empty";
  const height = (e) => e.getBoundingClientRect().height;
  const treeRow = Array.from(document.querySelectorAll(".xq-tree-row")).find(ui.shown);
  const tableRows = Array.from(document.querySelectorAll('[role="grid"] [role="row"][data-rowindex]')).filter(ui.shown);
  const headers = Array.from(document.querySelectorAll('[role="grid"] [role="columnheader"]')).filter(ui.shown);
  if (!treeRow || Math.abs(height(treeRow) - 28) > 0.5 || tableRows.some((r) => Math.abs(height(r) - height(treeRow)) > 0.5) ||
      headers.some((h) => Math.abs(height(h) - 32) > 0.5))
    return "table-density-does-not-match-tree";
  const label = connect.querySelector(".xq-connection-button-label");
  const icon = connect.querySelector(".MuiButton-endIcon") || connect.querySelector("svg");
  const centre = ui.centre(connection);
  if (!label || !icon || Math.abs(ui.centre(label) - centre) > 0.5 || Math.abs(ui.centre(icon) - centre) > 0.5 ||
      getComputedStyle(label).lineHeight !== getComputedStyle(connection).lineHeight)
    return "connection-button-differs-from-settings";
  return "independent";
}

// The second group's main window has drawn its tree (its first row comes a moment after the
// window reports itself mounted).
function treeDrawn(ui) {
  return Array.from(document.querySelectorAll(".xq-tree-row")).some(ui.shown) ? "drawn" : "";
}

// The first group connects through its own bridge, as its connection dialog would.
function connectUnreachable() {
  window.xqNative.postMessage(JSON.stringify({ kind: "command", payload: { handle: 900001,
    command: "setClientConfiguration", params: { jsonConfig: JSON.stringify({ endpointUrl: "opc.tcp://127.0.0.1:1" }) } } }));
  window.xqNative.postMessage(JSON.stringify({ kind: "command", payload: { handle: 900002, command: "connect", params: {} } }));
}

// The second group's part, once handed the run.
function closeFirstAndReopen(ui) {
  ui.run(async () => {
    await ui.closeWindow("main", 0);
    await ui.waitForWindow("main", (state) => !state.open, "the first main window to close", { group: 0 });
    window.xqWindow.postMessage("new-window");
    await ui.waitForWindow("main", (state) => state.mounted, "the third main window", { group: 2 });
    const { groups } = JSON.parse(await ui.native("groups"));
    if (groups.map((group) => group.main).join(",") !== "closed,open,open")
      throw new Error("The window groups stand wrongly: " + JSON.stringify(groups));
    return "independent main windows, retry isolation, close-one and reopen verified";
  });
  return "running";
}

xqUi.run(async (ui) => {
  await ui.newWindowGroup();
  await ui.waitForWindow("main", (state) => state.mounted, "the second main window", { group: 1 });
  connectUnreachable();
  const retry = await ui.waitFor(() => { const answer = retryButton(ui); return answer !== "waiting" && answer; },
    "the first window to retry", ui.hangTimeout).catch(() => "First window did not retry");
  if (retry !== "retrying") throw new Error(retry);
  await ui.waitFor(() => ui.evaluateIn("main", treeDrawn, { group: 1 }), "the second window's tree");
  const second = await ui.evaluateIn("main", secondWindow, { group: 1 });
  if (second !== "independent") throw new Error("Main window isolation or layout failed: " + second);
  await ui.handOver("main", closeFirstAndReopen, { group: 1 });
  return "handed to the second window group";
});
