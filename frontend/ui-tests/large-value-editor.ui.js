// Connected to the UI peer: the value editor opens the whole Double[1000000] with one page of
// rows in the document. Prints, from the double click: when the value's message reached the
// page, when the editor's first page was in the document and when it was drawn (the frame
// after the one that found it), the longest frame meanwhile and the longest of the 60 frames
// after it was drawn, measured in the page, and the page's longest task while it opened; then
// where the long tasks and frames stood (start+length in ms from the double click).
xqUi.run(async (ui) => {
  const { peerUrl: url, screenshotRequest } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --peer");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.connect(url, { endpoint: /^None/ });

  const row = (name) => ui.all("treeitem", name)[0];
  const open = (name) => ui.expand(name);
  await open("UiPeer");
  await open("LargeValues");

  const attribute = ui.attribute;
  const valueLine = () => attribute("Value")?.querySelector(".xq-attribute-value");
  const valueText = () => valueLine()?.textContent ?? "";

  const figures = [];
  const openEditor = async () => {
    const line = attribute("Value").querySelector(".xq-attribute-line");
    line.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
    return ui.find("dialog", /^(View|Edit) Value/);
  };

  (await ui.waitFor(() => row("LargeDoubles"), "LargeDoubles in the tree")).click();
  await ui.waitFor(() => valueText().startsWith("Double[1000000]"), "the summary of LargeDoubles");

  // The editor opens the whole Double[1000000], one page of rows at a time. Each frame looks
  // for its first page, so the frame that found it and the one after are known.
  const clicked = performance.now();
  // The value's message comes whole or, long as it is, in parts: it is in the page with its last.
  let arrived;
  let parts = 0;
  const receive = window.__xqNativeReceive;
  const receivePart = window.__xqNativeReceivePart;
  window.__xqNativeReceivePart = (part) => {
    parts += 1;
    return receivePart(part);
  };
  window.__xqNativeReceive = (raw) => {
    if (arrived === undefined && (parts > 0 || (typeof raw === "string" && raw.length > 1e6))) arrived = performance.now() - clicked;
    return receive(raw);
  };
  // The page's own longest task meanwhile: a frame longer than it was held on the native side
  // (the program writing the value's message).
  const { opened: dialog, found, drawn, frame: editorFrame, longestTask, gaps } = await ui.timeOpening(
    clicked,
    openEditor,
    () => {
      const shown = ui.all("dialog", /^(View|Edit) Value/)[0];
      return shown && shown.querySelector("table.xq-array-grid tbody tr") ? shown : undefined;
    },
    "the first page of the array",
    60000,
  );
  window.__xqNativeReceive = receive;
  window.__xqNativeReceivePart = receivePart;
  const opened = Math.round(drawn);
  // What follows the first drawing: 60 frames, the longest of them.
  const frames = [];
  let last = performance.now();
  const after = (now) => {
    frames.push(now - last);
    last = now;
    if (frames.length < 60) requestAnimationFrame(after);
  };
  requestAnimationFrame(after);
  await ui.waitFor(() => frames.length >= 60, "60 frames after the editor was drawn");
  const afterFrame = Math.round(Math.max(...frames));
  const table = dialog.querySelector("table.xq-array-grid");
  const rows = table.querySelectorAll("tr").length;
  if (rows > 100) throw new Error(`the editor put ${rows} rows of the array in the document`);
  const size = Array.from(dialog.querySelectorAll("input")).find((input) => input.getAttribute("aria-label") === "Size 1");
  if (!size || size.value !== "1000000") throw new Error(`the editor gives the array a size of ${size ? size.value : "nothing"}`);
  if (!ui.all("button", /^(Edit|View) Value\[0\]$/).some((cell) => dialog.contains(cell))) throw new Error("the editor shows no Value[0]");
  // The floor, measured here: JSON.parse of the same value's text in the same page.
  const text = `{"UaType":11,"Value":[${Array.from({ length: 1000000 }, (_, i) => i / 4).join(",")}]}`;
  const parseStart = performance.now();
  JSON.parse(text);
  const floor = Math.max(1, Math.round(performance.now() - parseStart));
  const at = (ms) => (ms === undefined ? "never" : `${Math.round(ms)} ms`);
  figures.push(`Double[1000000] editor: first page drawn ${opened} ms after the double click (${(opened / floor).toFixed(1)}× JSON.parse of its ${Math.round(text.length / 1e6)} MB text, ${floor} ms; bound 1000 ms ${opened <= 1000 ? "met" : "missed"}; the value's message in the page at ${at(arrived)} in ${parts + 1} parts, the page in the document at ${at(found)}), ${rows} rows in the document, longest frame ${editorFrame} ms (the page's longest task ${Math.round(longestTask)} ms), longest of the 60 frames after ${afterFrame} ms`);
  figures.push(`tasks over 20 ms and frames over 30 ms (F), from the double click: ${gaps.join(" ")}`);
  if (screenshotRequest) await ui.sleep(8000);
  return figures.join("; ");
});
