// A method call on its way while the UI peer freezes and is then killed: the lost connection
// closes the call dialog, and a note of the main window says the call was not confirmed and the
// method may have run, rather than leaving the user to guess; once the peer is back the same
// method is called again and answers.
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => callAcrossLoss(ui).catch((error) => {
  throw new Error(`${step}: ${error && error.message ? error.message : error}`);
}));

async function callAcrossLoss(ui) {
  const { peerUrl: url } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --peer");
  const inDialog = (dialog, role, name) => ui.all(role, name).find((element) => dialog.contains(element));
  const rowOf = (table, name) =>
    Array.from(table.querySelectorAll("tbody tr")).find((row) => row.querySelector("th").textContent.trim() === name);
  const fill = async (dialog) => {
    const inputs = await ui.waitFor(() => ui.all("table", "Input parameters").find((table) => dialog.contains(table)), "the input table");
    await ui.waitFor(() => rowOf(inputs, "Value") && rowOf(inputs, "Factor"), "the rows Value and Factor");
    for (const [name, value] of [["Value", "2.5"], ["Factor", "4"]]) {
      const field = rowOf(inputs, name).querySelector('input[aria-label="Value"]');
      field.focus();
      ui.setValue(field, value);
      field.blur();
    }
  };
  const press = (dialog) => ui.waitFor(() => {
    const button = inDialog(dialog, "button", "Call");
    return button && !button.disabled ? (button.click(), true) : false;
  }, "an enabled Call");

  await ui.connect(url, { endpoint: /^None/ });
  await ui.expand("UiPeer");
  mark("a call to the frozen server");
  await ui.click("button", "Call Scale");
  let dialog = await ui.find("dialog", "Call Scale");
  await fill(dialog);
  ui.request("peer-stop");
  await ui.runnerCaughtUp();
  await press(dialog);
  mark("the server killed during the call");
  ui.request("peer-kill");
  await ui.waitFor(() => ui.all("dialog", "Call Scale").length === 0, "the dialog to close with the connection");
  const told = await ui.waitFor(() => {
    const note = ui.all("alert").find((alert) => /Call Scale not confirmed/.test(ui.text(alert)));
    return note ? ui.text(note) : null;
  }, "a note on the call cut off by the loss", ui.hangTimeout).catch((error) => {
    const notes = ui.all("alert").concat(ui.all("status")).map((element) => ui.text(element)).join(" | ");
    throw new Error(`${error.message}; the window's notes: ${notes}`);
  });
  if (!/may have run/.test(told)) throw new Error(`the note says "${told}"`);

  mark("the server back");
  ui.request("peer-start");
  // The program's own retries, 30 s apart once the server has been gone a while, bring the
  // connection back; a loaded machine slows the peer's start and the retries themselves.
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && !(ui.all("status", "Connection note")[0]?.textContent),
    "the reconnection", ui.untilTheProgramsLimit);
  mark("a call after the reconnection");
  await ui.click("button", "Call Scale");
  dialog = await ui.find("dialog", "Call Scale");
  await fill(dialog);
  await press(dialog);
  await ui.waitFor(() => /Result: Good \(0x00000000\)/.test(ui.text(dialog)), "the call's Good result");
  inDialog(dialog, "button", "Close").click();
  return `the lost call told as "${told.slice(0, 300)}"; called again after the reconnection`;
}
