// The Tools menu lists exactly its eight entries, in their order; a type's name typed with the
// real keyboard right after choosing Value Editor, while the menu is still closing and before
// the pane is there, arrives whole in the pane's DataType field.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  const later = await ui.find("button", "Set up later", 2000).catch(() => null);
  if (later) await ui.click("button", "Set up later");
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus(), "the window to have the keyboard focus", 10000);

  await ui.click("button", "Tools");
  const menu = await ui.find("menu");
  const items = Array.from(menu.querySelectorAll('[role="menuitem"]')).map((item) => ui.accessibleName(item)).join("|");
  const expected = "Discovery|Namespaces|SecureChannel Info|Session Info|Value Editor|Simulation Server|Log History|Export Information Model";
  if (items !== expected) throw new Error(`the Tools menu lists ${items}`);

  const typed = "Double";
  let keys = 0;
  document.addEventListener("keyup", (event) => { if (event.key.length === 1) keys += 1; }, true);
  ui.menuItem("Value Editor").click();
  ui.request("type-" + Array.from(new TextEncoder().encode(typed), (byte) => byte.toString(16).padStart(2, "0")).join(""));
  await ui.waitFor(() => keys >= typed.length, `the ${typed.length} keys typed`, 20000);
  const pane = await ui.find("region", "Value Editor");
  const field = await ui.waitFor(() => ui.all("combobox", "DataType").find((box) => pane.contains(box)), "the DataType field");
  await ui.waitFor(() => field.value === typed, `the DataType field to hold "${typed}" (it holds "${field.value}")`, 5000);
  if (document.activeElement !== field) throw new Error("the DataType field lost the focus after the typing");
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  return `${items}; "${typed}" typed right after choosing Value Editor reached its DataType field`;
});
