// The attribute dialog of a writable Double writing while the UI peer freezes and is then killed:
// the write waits on the node's data type, which the frozen peer never answers, so it is never
// sent; the lost connection closes the dialog, and a note of the main window says the write
// failed and the value was not written, naming the node, rather than leaving the user to guess;
// once the peer is back the dialog opens again, writes and reads the new value back.
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => writeAcrossLoss(ui).catch((error) => {
  throw new Error(`${step}: ${error && error.message ? error.message : error}`);
}));

async function writeAcrossLoss(ui) {
  const { peerUrl: url } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --peer");
  await ui.connect(url, { endpoint: /^None/ });
  await ui.expand("UiPeer");
  const row = (name) => ui.all("treeitem", name)[0];
  (await ui.waitFor(() => row("Setpoint"), "Setpoint in the tree")).click();
  await ui.waitFor(() => ui.attributeText("Value") === "1.5", "the Value of Setpoint");

  const openDialog = async () => {
    ui.attribute("Value").querySelector(".xq-attribute-line")
      .dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
    return ui.find("dialog", "Edit Value");
  };
  const fieldIn = (dialog) => ui.all("textbox", "Value").find((element) => dialog.contains(element));
  const enter = async (dialog, value) => {
    const field = await ui.waitFor(() => fieldIn(dialog), "the value field in the dialog");
    field.focus();
    ui.setValue(field, value);
  };

  mark("a write to the frozen server");
  let dialog = await openDialog();
  await enter(dialog, "7.25");
  ui.request("peer-stop");
  await ui.runnerCaughtUp();
  await ui.click("button", "Write");
  await ui.waitFor(() => /Writing…/.test(ui.text(dialog)), "the write to start");
  mark("the server killed during the write");
  ui.request("peer-kill");
  // The lost connection closes the dialog; what became of the write is told beside it.
  await ui.waitFor(() => ui.all("dialog", "Edit Value").length === 0, "the dialog to close with the connection");
  const told = await ui.waitFor(() => {
    const note = ui.all("alert").find((alert) => /Write (failed|not confirmed)/.test(ui.text(alert)));
    return note ? ui.text(note) : null;
  }, "a note on the write cut off by the loss", ui.hangTimeout).catch((error) => {
    const notes = ui.all("alert").concat(ui.all("status")).map((element) => ui.text(element)).join(" | ");
    throw new Error(`${error.message}; the window's notes: ${notes}`);
  });
  if (!/Write failed/.test(told) || !/ns=1;s=Setpoint/.test(told) || !/the value was not written\./.test(told)) throw new Error(`the note says "${told}"`);

  mark("the server back");
  ui.request("peer-start");
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && !(ui.all("status", "Connection note")[0]?.textContent),
    "the reconnection");
  await ui.waitFor(() => /^\d/.test(ui.attributeText("Value")), "the Value of Setpoint after the reconnection");

  mark("a write after the reconnection");
  dialog = await openDialog();
  await enter(dialog, "8.5");
  await ui.click("button", "Write");
  await ui.waitFor(() => /Last write: successful/.test(ui.text(dialog)), "Last write: successful");
  await ui.waitFor(() => Number(fieldIn(dialog)?.value) === 8.5, "the dialog to read back 8.5");
  await ui.click("button", "Close");
  return `the lost write told as "${told.slice(0, 300)}"; written again after the reconnection`;
}
