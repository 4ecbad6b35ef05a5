// With 1,000 monitored items changing every 100 ms (the UI peer's Changing folder, restored from
// the saved connection the runner wrote with --peer-workspace 1000), the folder "ManyChildren"
// opens with its 20,000 children while the user switches between the panes: the values keep
// coming all along, the tree holds the folder's children when Explore shows again and scrolls to
// "Child19999", and a value typed key by key into Setpoint's Edit Value dialog arrives whole.
// The longest frame and the frames over 250 ms are printed beside the longest frame of a second
// of the same load with nothing else to do.
const itemCount = 1000;
const typed = "12345.678";
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => openUnderLoad(ui).catch((error) => {
  throw new Error(`${step}: ${error && error.message ? error.message : error}`);
}));

async function openUnderLoad(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  mark("connecting");
  await ui.connectSaved(url);
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus(), "the window to have the keyboard focus");

  const batches = ui.countDataChangeBatches();
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));

  mark("the saved items");
  await ui.click("tab", "DataChange");
  const itemsRegion = await ui.find("region", "DataChange MonitoredItems");
  const rowCount = (region) => Number(region.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") || 1) - 1;
  await ui.waitFor(() => rowCount(itemsRegion) >= itemCount, `the ${itemCount} saved items`);
  const flowing = batches();
  await ui.waitFor(() => batches() > flowing + 5, "values to flow");
  const idleFrame = await ui.longestFrame(() => ui.sleep(1000));

  mark("opening the folder while switching panes");
  await ui.click("tab", "Explore");
  const row = (name) => ui.all("treeitem", name)[0];
  await ui.expand("UiPeer");
  const folder = await ui.waitFor(() => row("ManyChildren"), "ManyChildren in the tree");
  const childrenShown = () => {
    const item = row("ManyChildren");
    if (!item || item.getAttribute("aria-expanded") !== "true" || item.getAttribute("aria-busy")) return false;
    const next = item.nextElementSibling;
    return !!next && /^Child\d{5}$/.test(ui.accessibleName(next) || next.textContent.trim());
  };
  // Every frame from the click on: a frame over 250 ms is the window not answering that long.
  const frames = [];
  let measuring = true;
  let last = performance.now();
  const everyFrame = (now) => {
    frames.push(now - last);
    last = now;
    if (measuring) requestAnimationFrame(everyFrame);
  };
  requestAnimationFrame(everyFrame);
  const beforeOpen = batches();
  const clickedAt = performance.now();
  folder.querySelector(".xq-tree-toggle").click();
  const panes = ["DataChange", "Events", "Graph", "History", "Explore"];
  for (let round = 0; round < 2; round += 1) {
    for (const pane of panes) {
      await ui.click("tab", pane);
      await frame();
      await frame();
    }
  }
  await ui.waitFor(childrenShown, "the children of ManyChildren after the panes were switched");
  const opened = Math.round(performance.now() - clickedAt);
  measuring = false;
  const duringOpen = batches() - beforeOpen;
  // The values came on meanwhile and still come: the opening stopped none of them.
  await ui.waitFor(() => batches() >= beforeOpen + 3, "value batches to keep coming after the folder opened");

  mark("scrolling to the last child");
  const tree = await ui.waitForSelector('[role="tree"][aria-label="Address space"]');
  tree.scrollTop = tree.scrollHeight;
  await ui.waitFor(() => { tree.scrollTop = tree.scrollHeight; return row("Child19999"); }, "Child19999 at the end of the tree");
  const rowsInDocument = tree.querySelectorAll('[role="treeitem"]').length;
  if (rowsInDocument > 2000) throw new Error(`the tree holds ${rowsInDocument} rows in the document`);

  mark("typing into the Edit Value dialog");
  tree.scrollTop = 0;
  await frame();
  (await ui.waitFor(() => row("Setpoint"), "Setpoint in the tree")).click();
  await ui.waitFor(() => /^\d/.test(ui.attributeText("Value")), "the Value of Setpoint");
  ui.attribute("Value").querySelector(".xq-attribute-line")
    .dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 }));
  const dialog = await ui.find("dialog", "Edit Value");
  const field = await ui.waitFor(() => ui.all("textbox", "Value").find((element) => dialog.contains(element)), "the value field");
  field.focus();
  field.select();
  await ui.typeWhole(field, typed, "the value field");
  const seen = batches();
  await ui.waitFor(() => batches() >= seen + 3, "three more value batches");
  await frame();
  if (field.value !== typed) throw new Error(`the value field holds "${field.value}" once values came after "${typed}" was typed`);
  // Not written: the dialog is left with what it holds.
  const leave = Array.from(dialog.querySelectorAll("button")).find((button) => /^(Cancel|Close)$/.test(button.textContent.trim()));
  if (!leave) throw new Error(`the dialog offers ${Array.from(dialog.querySelectorAll("button"), (button) => button.textContent.trim()).join(", ")}`);
  leave.click();
  await ui.waitFor(() => ui.all("dialog", "Edit Value").length === 0, "the dialog to close");

  const longest = Math.round(Math.max(...frames));
  const long = frames.filter((entry) => entry > 250).map(Math.round);
  return `20,000 children opened under ${rowCount(itemsRegion)} changing items while switching panes: longest frame ${longest} ms `
    + `(${long.length} over 250 ms: ${long.slice(0, 8).join(", ")}), idle floor ${idleFrame} ms, shown after ${opened} ms with ${duringOpen} value batches meanwhile, `
    + `${rowsInDocument} tree rows in the document; "${typed}" typed whole into Edit Value`;
}
