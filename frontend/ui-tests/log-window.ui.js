// The log window opens, and native log entries reach the main window's own log history: an
// application error reported by the page comes back from the native log as a log entry. The
// runner checks the detached window's mount, title and size.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  const entries = [];
  const receive = window.__xqNativeReceive;
  if (typeof receive !== "function") throw new Error("the page has no native receiver");
  window.__xqNativeReceive = (raw) => {
    try {
      const message = typeof raw === "string" ? JSON.parse(raw) : raw;
      if (message && message.kind === "notification" && Array.isArray(message.payload)) {
        entries.push(...message.payload.filter((item) => item && item.type === "log"));
      }
    } catch (_) {
      // Not ours to judge; the page's own receiver reports it.
    }
    return receive(raw);
  };
  window.xqWindow.postMessage("open-log");
  const probe = `UI script probe ${Date.now()}`;
  window.xqWindow.postMessage(`application-error:${probe}`);
  const entry = await ui.waitFor(() => entries.find((item) => item.message === probe), "the probe's log entry");
  for (const field of ["timestamp", "level", "category"]) {
    if (typeof entry[field] !== "string" || entry[field] === "") throw new Error(`the log entry has no ${field}: ${JSON.stringify(entry)}`);
  }
  if (entry.level !== "error") throw new Error(`the probe arrived at level ${entry.level}`);
  // The runner checks every window's start-up phases.
  await ui.waitForPainted("log");
  return `log entry ${entry.timestamp} ${entry.level} ${entry.category} "${entry.message}" arrived`;
});
