// The Tools menu lists exactly its eight entries, in their order.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.click("button", "Tools");
  const menu = await ui.find("menu");
  const items = Array.from(menu.querySelectorAll('[role="menuitem"]')).map((item) => ui.accessibleName(item)).join("|");
  const expected = "Discovery|Namespaces|SecureChannel Info|Session Info|Value Editor|Simulation Server|Log History|Export Information Model";
  if (items !== expected) throw new Error(`the Tools menu lists ${items}`);
  menu.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  return items;
});
