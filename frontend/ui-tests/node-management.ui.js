// Editing the address space of the distillery simulation, whose server allows it: Add Node under
// Objects refuses a browse name without a namespace with its sentence and adds "1:NewNode" on
// the first press after the name was typed, the tree keeping Objects open with the new node
// selected; a Variable is added the same way; the type definition reference is deleted from
// NewNode's references, and Delete Node removes the nodes again with Objects still open and a
// sibling selected.
xqUi.run(async (ui) => {
  const { simulationUrl, screenshotRequest } = window.__xqUiTest || {};
  if (!simulationUrl) throw new Error("run with --simulation");
  const treeItem = (name) => ui.all("treeitem", name)[0];
  const enabledButton = (dialog, name) =>
    ui.waitFor(() => ui.all("button", name).find((button) => dialog.contains(button) && !button.disabled), `an enabled ${name}`);

  await ui.connect(simulationUrl);
  await ui.treeMenu("Objects", "Add Node…");
  const dialog = await ui.find("dialog", "Add Node");
  // The attributes arrive from the native side before the dialog can add anything.
  await ui.waitFor(() => /SpecifiedAttributes/.test(dialog.textContent), "the node attributes", ui.hangTimeout).catch((error) => {
    throw new Error(`${error.message}; the dialog shows: ${dialog.textContent}`);
  });
  // A screenshot run holds the filled-in form on screen.
  if (screenshotRequest) await ui.sleep(20000);
  // Typed once the dialog is ready; the click comes when the typed name is what the field holds.
  await enabledButton(dialog, "Add Node");
  const browseName = await ui.type("BrowseName", "NewNode");
  await ui.waitFor(() => browseName.value === "NewNode", "the typed BrowseName in its field");
  (await enabledButton(dialog, "Add Node")).click();
  await ui.waitForText("BrowseName must use the qualified-name syntax <namespace>:<name>", ui.hangTimeout).catch((error) => {
    throw new Error(`${error.message}; the BrowseName field holds "${browseName.value}", the dialog shows: ${dialog.textContent.slice(0, 400)}`);
  });

  // A user's press leaves the field first, which prepares the attributes for the new name; the
  // press itself must still add the node.
  const pressRightAfterTyping = async (dialog, name) => {
    const field = await ui.type("BrowseName", name);
    await ui.waitFor(() => field.value === name, "the typed BrowseName in its field");
    const add = ui.all("button", "Add Node").find((button) => dialog.contains(button));
    field.blur();
    add.click();
    await ui.waitFor(() => ui.all("dialog", "Add Node").length === 0, `the Add Node dialog to close after one press for ${name}`, ui.hangTimeout)
      .catch((error) => {
        throw new Error(`${error.message}; the dialog shows: ${dialog.textContent.slice(0, 600)}`);
      });
  };
  const expectPlace = async (selected, what) => {
    await ui.waitFor(() => treeItem(selected) && treeItem(selected).getAttribute("aria-selected") === "true", `${selected} selected ${what}`);
    const objects = treeItem("Objects");
    if (!objects || objects.getAttribute("aria-expanded") !== "true") throw new Error(`Objects collapsed ${what}`);
    if (!treeItem("Server")) throw new Error(`the Objects folder lost its children ${what}`);
  };
  await pressRightAfterTyping(dialog, "1:NewNode");
  await ui.waitFor(() => treeItem("NewNode"), "NewNode in the tree");
  await expectPlace("NewNode", "after Add Node");

  // A Variable: the form either lets it be added or says why not.
  await ui.treeMenu("Objects", "Add Node…");
  const variable = await ui.find("dialog", "Add Node");
  await ui.waitFor(() => /SpecifiedAttributes/.test(variable.textContent), "the node attributes");
  await ui.choose("NodeClass", "Variable");
  await ui.waitFor(() => /MinimumSamplingInterval/.test(variable.textContent), "the variable's attributes", ui.hangTimeout).catch((error) => {
    throw new Error(`${error.message}; the dialog shows: ${variable.textContent.slice(0, 600)}`);
  });
  await enabledButton(variable, "Add Node").catch((error) => {
    throw new Error(`${error.message}; the dialog shows: ${variable.textContent}`);
  });
  await pressRightAfterTyping(variable, "1:NewVariable");
  await ui.waitFor(() => treeItem("NewVariable"), "NewVariable in the tree");
  await expectPlace("NewVariable", "after adding a Variable");

  // Its type definition reference, deleted from the references table of the node's details.
  (await ui.waitFor(() => treeItem("NewNode"), "NewNode in the tree")).click();
  const references = await ui.find("region", "References");
  const typeRow = () => Array.from(references.querySelectorAll('[role="row"][data-id]')).find((row) => /BaseObjectType/.test(row.textContent));
  const row = await ui.waitFor(typeRow, "the HasTypeDefinition reference of NewNode");
  const box = row.getBoundingClientRect();
  row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.x + 20, clientY: box.y + box.height / 2, button: 2 }));
  await ui.click("menuitem", "Delete Reference…");
  const unlink = await ui.find("dialog", "Delete Reference");
  (await enabledButton(unlink, "Delete")).click();
  await ui.waitFor(() => ui.all("dialog").length === 0, "the Delete Reference dialog to close");
  await ui.waitFor(() => !typeRow(), "the reference to leave the table");

  await ui.treeMenu("NewNode", "Delete Node…");
  const remove = await ui.find("dialog", "Delete Node NewNode");
  (await enabledButton(remove, "Delete")).click();
  await ui.waitFor(() => ui.all("dialog").length === 0, "the Delete Node dialog to close");
  await ui.waitFor(() => !treeItem("NewNode"), "NewNode to leave the tree");
  // The tree keeps its place: Objects open, NewNode's neighbour selected.
  await ui.waitFor(() => {
    const selected = ui.all("treeitem").find((item) => item.getAttribute("aria-selected") === "true");
    return selected && selected.getAttribute("aria-label") !== "Objects" && selected.getAttribute("aria-level") === treeItem("Server").getAttribute("aria-level");
  }, "a sibling of NewNode selected after Delete Node");
  if (treeItem("Objects").getAttribute("aria-expanded") !== "true") throw new Error("Objects collapsed after Delete Node");

  await ui.treeMenu("NewVariable", "Delete Node…");
  const removeVariable = await ui.find("dialog", "Delete Node NewVariable");
  (await enabledButton(removeVariable, "Delete")).click();
  await ui.waitFor(() => !treeItem("NewVariable"), "NewVariable to leave the tree");
  await expectPlace(ui.all("treeitem").find((item) => item.getAttribute("aria-selected") === "true").getAttribute("aria-label"), "after deleting the Variable");
  return "NewNode without a namespace was refused; 1:NewNode and 1:NewVariable were added under Objects on the first press, the tree kept Objects open with the new node selected, and after deleting them a sibling was selected";
});
