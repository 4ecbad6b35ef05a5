// Every detached view opens in its own window, mounts and loads its fonts from its own origin.
// The runner counts the detached mounts and reads the windows' titles and sizes.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  const views = ["datachange", "log", "event-history", "node-shortcuts", "simulation"];
  for (const view of views) {
    window.xqWindow.postMessage(`open-${view}`);
    // One at a time, as a user opens them.
    await ui.waitForPainted(view);
  }
  return `${views.length} detached windows opened`;
});
