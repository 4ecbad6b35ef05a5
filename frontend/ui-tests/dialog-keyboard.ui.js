// Dialogs at the smallest window, 860 × 560, against the distillery simulation: Enter typed with
// the real keyboard in Add Node's BrowseName adds the node under that name (the field is left
// first, as a click on the button leaves it, so the attributes follow the new name) and closes
// the dialog; a stack of notes never stands over a dialog's fields and buttons, which the
// pointer still reaches, and the notes stay in the page; the References table's column header
// reached by the keyboard shows its focus ring.
xqUi.run(async (ui) => {
  const { simulationUrl, screenshotRequest } = window.__xqUiTest || {};
  if (!simulationUrl) throw new Error("run with --simulation");
  const hex = (text) => Array.from(new TextEncoder().encode(text), (byte) => byte.toString(16).padStart(2, "0")).join("");
  const treeItem = (name) => ui.all("treeitem", name)[0];
  const inDialog = (dialog, role, name) => ui.all(role, name).find((element) => dialog.contains(element));

  ui.request("resize-860-560");
  await ui.waitFor(() => window.innerWidth === 860 && window.innerHeight === 560, "the window at 860 × 560");
  await ui.connect(simulationUrl);

  // Enter in the BrowseName field, typed as a user types.
  await ui.treeMenu("Objects", "Add Node…");
  const addNode = await ui.find("dialog", "Add Node");
  await ui.waitFor(() => /SpecifiedAttributes/.test(addNode.textContent), "the node attributes");
  await ui.waitFor(() => { const b = inDialog(addNode, "button", "Add Node"); return b && !b.disabled; }, "an enabled Add Node");
  const browseName = ui.all("textbox", "BrowseName").find((field) => addNode.contains(field));
  ui.setValue(browseName, "");
  browseName.focus();
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus() && document.activeElement === browseName, "the keyboard in the BrowseName field");
  ui.request("type-" + hex("1:EnterNode"));
  await ui.waitFor(() => browseName.value === "1:EnterNode", "1:EnterNode typed into BrowseName");
  ui.request("key-" + hex("Return"));
  await ui.waitFor(() => ui.all("dialog", "Add Node").length === 0, "Enter to add the node and close the dialog", ui.hangTimeout).catch((error) => {
    throw new Error(`${error.message}; the dialog shows: ${addNode.textContent.slice(0, 500)}`);
  });
  await ui.waitFor(() => treeItem("EnterNode"), "EnterNode in the tree");

  // Notes over a dialog: each Copy NodeId adds one, up to the stack's four.
  // The dialog's controls that a note stands over: the note, not the control, is what the
  // pointer meets at its centre.
  const covered = (dialog) => {
    const stack = document.querySelector(".xq-feedback-stack");
    if (!stack) return [];
    const look = getComputedStyle(stack);
    if (look.visibility === "hidden" || look.display === "none" || stack.getBoundingClientRect().height === 0) throw new Error("the notes were hidden");
    return Array.from(dialog.querySelectorAll("button, input, [role=combobox]")).flatMap((control) => {
      const box = control.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || box.bottom > window.innerHeight || box.top < 0) return [];
      const note = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest(".xq-feedback-note");
      return note ? [`"${ui.accessibleName(control) || control.textContent.trim()}" lies under the note "${note.textContent.trim()}"`] : [];
    });
  };
  await ui.treeMenu("EnterNode", "Add Reference…");
  const addReference = await ui.find("dialog", "Add Reference");
  inDialog(addReference, "button", "Select Target NodeId").click();
  const select = await ui.find("dialog", "Select NodeId");
  const copy = await ui.waitFor(() => inDialog(select, "button", "Copy NodeId"), "Copy NodeId");
  // Counted as they come: a short note may have gone again before the next one arrives.
  let notesAdded = 0;
  const noteWatch = new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) {
      if (node instanceof Element && (node.matches(".xq-feedback-note") || node.querySelector(".xq-feedback-note"))) notesAdded += 1;
    }
  });
  noteWatch.observe(document.body, { childList: true, subtree: true });
  for (let count = 1; count <= 4; count += 1) {
    copy.click();
    await ui.waitFor(() => notesAdded >= count, `note ${count}`);
    const under = covered(select);
    if (under.length) throw new Error(`with ${count} notes over Select NodeId: ${under.join("; ")}`);
  }
  noteWatch.disconnect();
  if (screenshotRequest) ui.request("screenshot-select-nodeid-notes");
  inDialog(select, "button", "Cancel").click();
  await ui.waitFor(() => ui.all("dialog", "Select NodeId").length === 0, "Select NodeId to close");
  const notesLeft = document.querySelectorAll(".xq-feedback-note").length;
  const under = covered(addReference);
  if (under.length) throw new Error(`with ${notesLeft} notes over Add Reference: ${under.join("; ")}`);
  if (screenshotRequest) {
    ui.request("screenshot-add-reference-notes");
    await ui.sleep(1500);
  }
  inDialog(addReference, "button", "Cancel").click();
  await ui.waitFor(() => ui.all("dialog").length === 0, "Add Reference to close");

  // The References table: the keyboard moves from one column header to the next.
  treeItem("EnterNode").click();
  const references = await ui.find("region", "References");
  const header = await ui.waitFor(() => references.querySelector('[role="columnheader"]'), "the References headers");
  header.focus();
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus() && document.activeElement === header, "the keyboard on the first References header");
  ui.request("key-" + hex("Right"));
  await ui.waitFor(() => document.activeElement !== header && document.activeElement?.getAttribute("role") === "columnheader", "the next References header focused");
  const focused = document.activeElement;
  const ring = getComputedStyle(focused);
  if (ring.outlineStyle === "none" || parseFloat(ring.outlineWidth) < 1) {
    throw new Error(`the focused References header "${focused.textContent.trim()}" shows no focus ring (outline ${ring.outlineStyle} ${ring.outlineWidth})`);
  }
  if (screenshotRequest) {
    ui.request("screenshot-references-header-focus");
    await ui.sleep(1500);
  }
  return `Enter added EnterNode; controls clear of ${notesLeft} notes; header "${focused.textContent.trim()}" ringed ${ring.outlineWidth} ${ring.outlineStyle}`;
});
