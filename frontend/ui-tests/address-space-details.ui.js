// Connected to the simulation server: the tree opens Objects → DistillingSystem → Kettle, the
// Temperature row tells what it is, its details show, its context menu offers what a Variable
// offers; the Namespaces pane lists the server's table and, once disconnected, says why not.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);

  const row = (name) => ui.all("treeitem", name)[0];
  const open = (name) => ui.expand(name);
  await open("DistillingSystem");
  await open("Kettle");
  const temperature = await ui.waitFor(() => row("Temperature"), "Temperature below Kettle");

  // Folders show the folder icon from their first draw.
  const objects = row("Objects");
  if (!objects.querySelector(".xq-folder-icon")) throw new Error("the Objects folder has no folder icon");

  const title = temperature.getAttribute("title");
  if (!/^Temperature — ns=\d+;i=\d+ · Variable$/.test(title)) throw new Error(`the Temperature row reads "${title}"`);
  const nodeId = /— (\S+) ·/.exec(title)[1];

  temperature.click();
  const attribute = ui.attribute;
  await ui.waitFor(() => attribute("NodeId") && attribute("NodeId").textContent.includes(nodeId), "the NodeId of Temperature");
  for (const group of ["Base Attributes", "Value Attribute", "Value Constraint Attributes", "Other Variable Attributes", "Access Rights"]) {
    await ui.waitForText(group);
  }
  await ui.waitFor(() => {
    const value = attribute("Value");
    return value && /\d/.test(value.querySelector(".xq-attribute-value").textContent);
  }, "the Value of Temperature");
  const browseName = attribute("BrowseName").querySelector(".xq-attribute-value").textContent;
  if (!/^\d+:Temperature$/.test(browseName)) throw new Error(`BrowseName reads "${browseName}"`);

  const box = temperature.getBoundingClientRect();
  temperature.dispatchEvent(new MouseEvent("contextmenu", {
    bubbles: true, cancelable: true, clientX: box.x + 20, clientY: box.y + box.height / 2, button: 2,
  }));
  const menu = await ui.find("menu");
  const items = Array.from(menu.querySelectorAll('[role="menuitem"]')).map((item) => ui.accessibleName(item)).join("|");
  if (items !== "Monitor Value|Add Node…|Add Reference…|Delete Node…") throw new Error(`the context menu lists ${items}`);
  menu.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await ui.waitFor(() => ui.all("menu").length === 0, "the context menu to close");

  await ui.click("button", "Tools");
  await ui.click("menuitem", "Namespaces");
  const table = await ui.find("group", "Namespaces");
  await ui.waitFor(() => table.textContent.includes("http://opcfoundation.org/UA/"), "namespace 0 in the table");
  const first = table.querySelector('[role="row"][data-rowindex="0"]');
  if (!first || !/^0\s*http:\/\/opcfoundation\.org\/UA\/$/.test(first.textContent.trim())) {
    throw new Error(`the first namespace row reads "${first && first.textContent}"`);
  }
  const details = await ui.find("group", "Namespace details");
  await ui.waitFor(() => details.textContent.includes("NamespaceArray URI"), "the details of namespace 0");
  const count = table.querySelectorAll('[role="row"][data-rowindex]').length;

  await ui.click("button", "Disconnect");
  await ui.waitForText("Connect to a server to read its namespace table.");
  return `Temperature ${nodeId} with its details and menu; ${count} namespaces, then the disconnected text`;
});
