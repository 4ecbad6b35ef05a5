// A saved connection whose workspace monitors two variables the server lacks (as a server still
// building its address space would): the restore says they could not be restored, and a later
// change of the workspace (a shortcut pinned) saves it with them still in, so that the next
// connection tries them again. The runner then finds them in connections.json.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer --peer-workspace-missing 2");
  // The saved connections the native side sends back after each workspace save.
  let savedWithShortcut = false;
  const receive = window.__xqNativeReceive;
  window.__xqNativeReceive = (raw) => {
    if (typeof raw === "string" && raw.includes('"connectionProfiles"') && raw.includes("StartTime")) savedWithShortcut = true;
    return receive(raw);
  };
  await ui.connectSaved(url);
  // One failure for each missing item.
  const notes = () => [...ui.all("status"), ...ui.all("alert")].map((note) => note.textContent).join(" | ");
  const message = () => {
    const found = notes().match(/Some saved monitors could not be restored: [^|]*/);
    return found && (found[0].match(/BadNodeIdUnknown/g) || []).length === 2 && found[0];
  };
  await ui.waitFor(message, "the message on the two items that could not be restored", ui.hangTimeout).catch(() => {
    throw new Error("no message on the two missing items; the notes read: " + notes().slice(0, 400));
  });

  const treeItem = (name) => ui.waitFor(() => ui.all("treeitem", name)[0], `${name} in the tree`);
  for (const name of ["Server", "ServerStatus"]) await ui.expand(name);
  await ui.dragAndDrop(await treeItem("StartTime"), await ui.find("region", "Node Shortcuts"));
  await ui.waitFor(() => savedWithShortcut, "the workspace saved with the new shortcut");
  return "the restore reported the missing items and the workspace saved after a change still holds them";
});
