// Every detached view opens in its own window, mounts and loads its fonts from its own origin.
// The runner counts the detached mounts and reads the windows' titles and sizes.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  for (const view of ["datachange", "log", "event-history", "node-shortcuts", "simulation"]) {
    window.xqWindow.postMessage(`open-${view}`);
    await ui.sleep(700);
  }
  // The windows mount on their own; the runner waits for their lines while this holds.
  await ui.sleep(4000);
  return "five detached windows opened";
});
