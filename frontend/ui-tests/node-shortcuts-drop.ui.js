// A node dragged with the real pointer from the main window's tree onto the detached Node
// Shortcuts window becomes a shortcut: the runner presses on the Temperature row, moves across
// the windows and lets go over the window's empty table; the main window, which owns the list
// and runs the window's actions, then shows the shortcut with a value.
const mark = (name) => xqUi.step(name);
xqUi.run((ui) => dropOnShortcuts(ui));

async function dropOnShortcuts(ui) {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);

  mark("expanding the tree");
  await ui.expand("DistillingSystem");
  await ui.expand("Kettle");
  const temperature = await ui.waitFor(() => ui.all("treeitem", "Temperature")[0], "Temperature in the tree");
  temperature.scrollIntoView({ block: "nearest" });

  const shortcuts = await ui.find("region", "Node Shortcuts");
  await ui.waitFor(() => shortcuts.textContent.includes("Drag node here"), "the empty table's hint");
  await ui.click("button", "Open Node Shortcuts Window");

  mark("dragging Temperature onto the Node Shortcuts window");
  // The row's label, not its toggle or the call button, is where the press starts a drag.
  const label = temperature.querySelector(".xq-tree-label") || temperature;
  const box = label.getBoundingClientRect();
  let dragged = null;
  const seeDrag = (event) => (dragged = event.dataTransfer && Array.from(event.dataTransfer.types));
  document.addEventListener("dragstart", seeDrag, { once: true });
  let droppedHere = false;
  document.addEventListener("drop", () => (droppedHere = true), { once: true });
  ui.request(`drag-${Math.round(box.x + Math.min(box.width / 2, 40))}-${Math.round(box.y + box.height / 2)}-node-shortcuts`);
  await ui.waitFor(() => dragged, "the drag to start in the tree");

  mark("waiting for the shortcut the Node Shortcuts window added");
  const row = await ui.waitFor(
    () => Array.from(shortcuts.querySelectorAll('[role="row"]')).find((entry) => entry.textContent.includes("Temperature")),
    "the Temperature shortcut");
  // Taken by the detached window, not by a drop that ended in this one.
  if (droppedHere) throw new Error("the drag ended on the main window");
  const valueOf = () => row.querySelector('[data-field="value"][role="gridcell"]')?.textContent.trim() || "";
  await ui.waitFor(() => /^-?[0-9]/.test(valueOf()), "the shortcut's value");
  ui.request("screenshot-dropped");
  return `the Node Shortcuts window took Temperature from the tree; its shortcut shows ${valueOf()}`;
}
