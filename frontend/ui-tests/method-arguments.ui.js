// Method calls of typed arguments against the workbench peer. Summarise takes an Int32 array, a
// ByteString, a Range structure and a String: called with the empty array, bytes and range and a
// typed label, the peer decodes all four and answers them back. Refuse's BadInvalidState is shown
// as the result with no outputs, never as Good. Listing's 200,000 lines are named by their type
// and count in the dialog, and their view draws only a window of them. A call to the frozen
// peer ends in its timeout with a plain error that says the method may have run, and the dialog can be closed; once the peer runs
// again the next call answers Good.
xqUi.run(async (ui) => {
  const { peerUrl } = window.__xqUiTest || {};
  if (!peerUrl) throw new Error("run with --peer --peer-script workbench_peer.mjs");
  const inDialog = (dialog, role, name) => ui.all(role, name).find((element) => dialog.contains(element));
  const rowOf = (table, name) =>
    Array.from(table.querySelectorAll("tbody tr")).find((row) => row.querySelector("th").textContent.trim() === name);
  const valueOf = (table, name) => rowOf(table, name)?.querySelectorAll("td")[1]?.textContent.trim();
  const enabledCall = (dialog, timeout = 20000) => ui.waitFor(() => {
    const found = inDialog(dialog, "button", "Call");
    return found && !found.disabled ? found : null;
  }, "an enabled Call", timeout).catch((error) => {
    throw new Error(`${error.message}; the dialog shows: ${dialog.textContent.slice(0, 400)}`);
  });
  const open = async (name) => {
    await ui.click("button", `Call ${name}`);
    return ui.find("dialog", `Call ${name}`);
  };
  const close = async (dialog) => {
    inDialog(dialog, "button", "Close").click();
    await ui.waitFor(() => ui.all("dialog").length === 0, "the call dialog to close");
  };
  const result = (dialog) => /Result: ([^)]*\))/.exec(dialog.textContent)?.[1];
  const answered = (dialog, what) => ui.waitFor(() => result(dialog) || dialog.querySelector('[role="alert"]'), what);

  await ui.connect(peerUrl);
  await ui.expand("Bench");

  const summarise = await open("Summarise");
  const inputs = await ui.find("table", "Input parameters");
  await ui.waitFor(() => ["Values", "Data", "Span", "Label"].every((name) => rowOf(inputs, name)), "the four inputs");
  const label = rowOf(inputs, "Label").querySelector("input[type=text], input:not([type])");
  label.focus();
  ui.setValue(label, "batch 7");
  label.blur();
  (await enabledCall(summarise)).click();
  await answered(summarise, "Summarise's result");
  if (result(summarise) !== "Good (0x00000000)") throw new Error(`Summarise answered ${summarise.textContent.slice(0, 300)}`);
  const outputs = await ui.find("table", "Output parameters");
  const echoed = ["Count", "Sum", "Bytes", "Text"].map((name) => valueOf(outputs, name));
  if (JSON.stringify(echoed) !== JSON.stringify(["0", "0", "0", "batch 7 0..0"])) throw new Error(`Summarise's outputs read ${JSON.stringify(echoed)}`);
  await close(summarise);

  const refuse = await open("Refuse");
  (await enabledCall(refuse)).click();
  await answered(refuse, "Refuse's result");
  if (result(refuse) !== "BadInvalidState (0x80AF0000)") throw new Error(`Refuse answered ${refuse.textContent.slice(0, 300)}`);
  if (ui.all("table", "Output parameters").length) throw new Error("a refused call shows outputs");
  await close(refuse);

  const listing = await open("Listing");
  const listingInputs = await ui.find("table", "Input parameters");
  const count = await ui.waitFor(() => rowOf(listingInputs, "Count")?.querySelector('input[aria-label="Value"]'), "the Count field");
  count.focus();
  ui.setValue(count, "200000");
  count.blur();
  (await enabledCall(listing)).click();
  const lines = await ui.waitFor(() => {
    const table = ui.all("table", "Output parameters")[0];
    return table && rowOf(table, "Lines");
  }, "Listing's output");
  if (!/String\[200000\]/.test(lines.textContent)) throw new Error(`Listing's output reads ${lines.textContent}`);
  await ui.click("button", "View Lines");
  const view = await ui.find("dialog", "View Lines");
  await ui.waitFor(() => /line 1\b/.test(view.textContent), "the first line in the view");
  const drawn = view.querySelectorAll("*").length;
  if (drawn > 3000) throw new Error(`the view of 200,000 lines draws ${drawn} elements`);
  inDialog(view, "button", "Close").click();
  await ui.waitFor(() => ui.all("dialog", "View Lines").length === 0, "View Lines to close");
  await close(listing);

  // The frozen peer: the call waits for the request's timeout, then says so.
  const frozen = await open("Refuse");
  await enabledCall(frozen);
  ui.request("peer-stop");
  await ui.runnerCaughtUp();
  const called = performance.now();
  (await enabledCall(frozen)).click();
  const alert = await ui.waitFor(() => frozen.querySelector('[role="alert"]') || (result(frozen) && frozen), "the frozen call to end");
  const after = Math.round(performance.now() - called);
  // It was sent: the server may have run it before it froze.
  if (!/^Method call failed: BadTimeout \(0x800A0000\)\. The server did not answer in time; the method may have run\.$/.test(alert.textContent.trim())) {
    throw new Error(`the frozen call ended with ${alert.textContent.slice(0, 300)}`);
  }
  ui.request("peer-continue");
  await close(frozen);
  // The freeze outlasts the connection's keep-alive: the program reconnects on its own first,
  // and may only now find the channel it kept through the freeze gone; its signature is read
  // once the connection has settled again, which a loaded machine takes its time over.
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  await ui.waitFor(() => note() === "" && ui.all("button", "Disconnect").length > 0, "the connection to come back");

  const again = await open("Refuse");
  (await enabledCall(again, 60000)).click();
  await ui.waitFor(() => result(again), "the call after the peer ran again");
  if (result(again) !== "BadInvalidState (0x80AF0000)") throw new Error(`after the freeze Refuse answered ${again.textContent.slice(0, 300)}`);
  await close(again);
  return `Summarise echoed ${JSON.stringify(echoed)}; Refuse shown as BadInvalidState; 200,000 lines viewed in ${drawn} elements; the frozen call failed with BadTimeout after ${after} ms and the next one answered`;
});
