// Every detached view opens in its own window, mounts and loads its fonts from its own origin.
// The runner counts the detached mounts and reads the windows' titles and sizes.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  for (const view of ["datachange", "log", "event-history", "node-shortcuts", "simulation"]) {
    window.xqWindow.postMessage(`open-${view}`);
    await ui.sleep(700);
  }
  // The windows mount and paint on their own; the runner reads their lines while this holds,
  // long enough for a loaded machine (the verdict ends the program, and with it the windows).
  await ui.sleep(10000);
  return "five detached windows opened";
});
