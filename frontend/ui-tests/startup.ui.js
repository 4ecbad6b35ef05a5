// The main window mounts its workbench and the page has the globals the native side installs.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  if (document.getElementById("xq-startup-shell")) throw new Error("the start-up skeleton is still there");
  if (window.xqView !== "main") throw new Error(`the view is ${window.xqView}`);
  if (typeof window.xqBridge?.sendCommand !== "function") throw new Error("no native bridge");
  await ui.expectFontsLoaded();
  return "main window mounted with its three fonts";
});
