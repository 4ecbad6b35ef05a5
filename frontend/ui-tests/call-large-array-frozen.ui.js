// A method call with an array of 10,000 elements typed into its argument, to the workbench peer
// frozen meanwhile: the call ends in its timeout with the sentence that the method may have run,
// the dialog stays open and keeps the array and the label typed, and the window goes on drawing
// frames (the longest is printed, not judged). A call once the peer runs again is tried by
// method-arguments.ui.js.
xqUi.run(async (ui) => {
  const { peerUrl } = window.__xqUiTest || {};
  if (!peerUrl) throw new Error("run with --peer --peer-script workbench_peer.mjs");
  const inDialog = (dialog, role, name) => ui.all(role, name).find((element) => dialog.contains(element));
  const rowOf = (table, name) =>
    Array.from(table.querySelectorAll("tbody tr")).find((row) => row.querySelector("th").textContent.trim() === name);
  const setText = (element, text) => {
    element.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
    element.blur();
  };
  const enabledCall = (dialog, timeout = 20000) => ui.waitFor(() => {
    const found = inDialog(dialog, "button", "Call");
    return found && !found.disabled ? found : null;
  }, "an enabled Call", timeout);
  const result = (dialog) => /Result: ([^)]*\))/.exec(dialog.textContent)?.[1];

  await ui.connect(peerUrl);
  await ui.expand("Bench");
  await ui.click("button", "Call Summarise");
  const dialog = await ui.find("dialog", "Call Summarise");
  const inputs = await ui.find("table", "Input parameters");
  await ui.waitFor(() => ["Values", "Label"].every((name) => rowOf(inputs, name)), "the inputs Values and Label");
  setText(rowOf(inputs, "Label").querySelector("input[type=text], input:not([type])"), "frozen batch");

  // The array made in its editor: 10,000 elements, the largest step a resize takes.
  (await ui.waitFor(() => inDialog(dialog, "button", "Edit Values"), "the Values editor's button")).click();
  const editor = await ui.find("dialog", "Edit Values");
  const size = await ui.waitFor(() => Array.from(editor.querySelectorAll("input")).find((input) => input.getAttribute("aria-label") === "Size 1"), "the array's size");
  setText(size, "10000");
  // The shape's Apply comes before the dialog's own.
  (await ui.waitFor(() => Array.from(editor.querySelectorAll("button")).find((button) => button.textContent.trim() === "Apply" && !button.disabled),
    "the shape's Apply")).click();
  await ui.waitFor(() => /\[19\]0/.test(editor.textContent) && /…500(?!\d)/.test(editor.textContent), "the array of 10,000", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}; the editor shows ${editor.textContent.slice(0, 300)}`); });
  const applyEditor = () => ui.waitFor(() => {
    const buttons = Array.from(editor.querySelectorAll("button")).filter((button) => button.textContent.trim() === "Apply");
    const last = buttons.at(-1);
    return last && !last.disabled ? last : null;
  }, "the editor's Apply");
  (await applyEditor()).click();
  await ui.waitFor(() => ui.all("dialog", "Edit Values").length === 0, "the editor to close");
  const typed = () => rowOf(inputs, "Values")?.textContent ?? "";
  await ui.waitFor(() => /10,?000/.test(typed()), "the Values row to show 10,000 elements", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}; it shows ${typed()}`); });
  const before = typed();

  await enabledCall(dialog);
  ui.request("peer-stop");
  await ui.runnerCaughtUp();
  (await enabledCall(dialog)).click();
  let failure = "";
  const frame = await ui.longestFrame(async () => {
    failure = (await ui.waitFor(() => dialog.querySelector('[role="alert"]') || (result(dialog) && dialog), "the frozen call to end")).textContent.trim();
  });
  if (!/^Method call failed: .+\. The server did not answer in time; the method may have run\.$/.test(failure)) {
    throw new Error(`the call to the frozen peer ended with "${failure.slice(0, 300)}"`);
  }
  if (ui.all("dialog", "Call Summarise").length === 0) throw new Error("the dialog closed with the frozen call");
  if (typed() !== before) throw new Error(`the Values row went from "${before}" to "${typed()}"`);
  const label = rowOf(inputs, "Label").querySelector("input[type=text], input:not([type])").value;
  if (label !== "frozen batch") throw new Error(`the Label went to "${label}"`);

  ui.request("peer-continue");
  return `the frozen call: "${failure}" (longest frame ${frame} ms), the 10,000 values and the label kept`;
});
