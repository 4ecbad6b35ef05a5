// Connected to the UI peer: "Copy raw value as JSON" in the context menu of the detail pane's
// Value puts the whole Double[1000000], 16 MiB ByteString and 16 MiB String on the clipboard;
// the runner saves the String's copy last for large_value_check.mjs, which compares it with what
// node-opcua's client reads from the peer. Prints the longest frame in the second and a half
// after each click on the menu entry, and the time until the copy was on the clipboard.
xqUi.run(async (ui) => {
  await ui.openLargeValues();

  const row = (name) => ui.all("treeitem", name)[0];
  // The native side's answers to the page's clipboard requests, seen on their way to the page's
  // own receiver: the one after a click on the menu entry is the outcome of that Copy.
  const answers = [];
  let receiver = window.__xqBinaryClipboardReceive;
  Object.defineProperty(window, "__xqBinaryClipboardReceive", {
    configurable: true,
    get: () => (raw) => {
      answers.push({ ...(typeof raw === "string" ? JSON.parse(raw) : raw), at: performance.now() });
      return receiver && receiver(raw);
    },
    set: (next) => (receiver = next),
  });

  const figures = [];
  const cases = [
    ["LargeDoubles", "Double[1000000]"],
    ["LargeBytes", "ByteString, 16 MiB"],
    // Last: its copy is the one the runner saves and the check compares.
    ["LargeText", "String, 16 MiB"],
  ];
  for (const [name, summary] of cases) {
    (await ui.waitFor(() => row(name), `${name} in the tree`)).click();
    await ui.waitFor(() => ui.selected(row(name)), `${name} to be selected`);
    await ui.waitFor(() => ui.attributeText("Value").startsWith(summary), `the summary of ${name}`);
    const line = ui.attribute("Value").querySelector(".xq-attribute-line");
    const box = line.getBoundingClientRect();
    line.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.x + 20, clientY: box.y + 5, button: 2 }));
    const entry = await ui.waitFor(() => ui.menuItem("Copy raw value as JSON"), "the entry Copy raw value as JSON");
    const answered = answers.length;
    const clicked = performance.now();
    const frame = await ui.longestFrame(async () => {
      entry.click();
      await ui.sleep(1500);
    });
    const answer = await ui.waitFor(() => answers[answered], `the outcome of the Copy of ${name}`);
    if (answer.success !== true) throw new Error(`the Copy of ${name} failed with status ${answer.status}`);
    const copied = Math.round(answer.at - clicked);
    const failed = ui.all("alert").map((alert) => alert.textContent).find((text) => /Copy failed/.test(text));
    if (failed) throw new Error(`the Copy of ${name} failed: ${failed}`);
    figures.push(`${name}: on the clipboard after ${copied} ms, longest frame ${frame} ms`);
  }
  delete window.__xqBinaryClipboardReceive;
  window.__xqBinaryClipboardReceive = receiver;
  await ui.saveClipboard("text");
  return figures.join("; ");
});
