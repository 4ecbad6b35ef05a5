// A stored file the program cannot read is kept as it is (the runner compares its bytes after
// the run) and named once: one dialog says which file, what is wrong with it and what this run
// does without it; no toast and no other dialog tell it again. With the simulation server, a
// connection then says why it saved no profile.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  const dialog = await ui.find("dialog", "Startup setup could not be loaded");
  const message = dialog.textContent;
  const file = /(\/\S+\/(settings|connections)\.json) (is|has|holds|ends|cannot)/.exec(message);
  if (!file) throw new Error(`the message names no stored file: ${message}`);
  if (!message.includes("The existing file has been preserved.")) throw new Error(`the message does not say the file was kept: ${message}`);
  if (!/Until it is repaired or removed/.test(message)) throw new Error(`the message does not say what this run does: ${message}`);
  if (ui.all("dialog").length !== 1) throw new Error(`${ui.all("dialog").length} dialogs at once`);
  await ui.click("button", "Close");
  await ui.waitFor(() => ui.all("dialog", "Startup setup could not be loaded").length === 0, "the message to close");

  if (file[2] === "connections" && window.__xqUiTest.simulationUrl) {
    await ui.connect(window.__xqUiTest.simulationUrl);
    await ui.waitForText("Saved connections could not be loaded");
    if (document.body.textContent.includes("Could not save the connection profile")) {
      throw new Error("the save failure is told without its reason");
    }
  }
  if (document.body.textContent.includes("Load preferences failed")) throw new Error("a toast tells the fault again");
  return `named ${file[1]}`;
});
