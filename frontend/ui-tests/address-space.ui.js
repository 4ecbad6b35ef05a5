// Connected to the simulation server, the tree shows the address space: Objects holds the
// distillery's system, and choosing a node shows its details.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.click("button", "Connection");
  await ui.find("dialog", "Connection Settings");
  const field = await ui.type("Server URL", url);
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await ui.waitFor(
    () => ui.all("button", "Connect").some((button) => !button.disabled && button.closest('[role="dialog"]')),
    "an enabled Connect", 30000);
  ui.all("button", "Connect").find((button) => button.closest('[role="dialog"]')).click();
  await ui.waitFor(() => ui.all("dialog", "Connection Settings").length === 0, "the dialog to close", 40000);

  const system = await ui.waitFor(
    () => ui.all("treeitem").find((item) => /DistillingSystem/.test(item.textContent)), "DistillingSystem in the tree", 30000);
  system.click();
  await ui.waitForText("DistillingSystem", 10000);
  return "the tree shows Objects and the distillery";
});
