// Exporting the simulation server's information model: disconnected the Tools menu offers no
// export; connected the dialog lists the server's namespaces without the standard one, shows
// its progress while it browses and ends with what it wrote (the runner answers the folder
// chooser and validates the files).
//
// With --peer instead: the node-opcua UI peer's namespace with its instances and their values,
// among them a 16 MiB ByteString, a 16 MiB String and a Double[1000000]. The windows go on
// presenting frames and the progress text goes on moving while they are read and written;
// prints the longest frame, the longest time the progress text stood still and the long frames
// with the text shown when each began.
const exportPeerModel = async (ui, url) => {
  await ui.connect(url, { endpoint: /^None/ });
  const dialog = await ui.openExportOf("urn:xq:ui-peer");
  await ui.click("radio", "Types and instances");
  const values = await ui.waitFor(() => {
    const box = ui.all("checkbox", "Include instance values")[0];
    return box && !box.disabled ? box : null;
  }, "an enabled Include instance values");
  if (!values.checked) values.click();
  await ui.waitFor(() => !ui.all("button", "Export\u2026")[0]?.disabled, "an enabled Export…");

  const status = () => dialog.querySelector('[role="status"]')?.textContent ?? "";
  const summaryOf = () => /Exported [\d,]+ nodes to [\d,]+ files?\./.exec(dialog.textContent)?.[0];
  // The folder chooser's time is the runner's, not the export's.
  const moving = (text) => text !== "" && !text.startsWith("Choose a folder");
  const gaps = [];
  let shown = "";
  let shownSince = performance.now();
  let stillest = { ms: 0, text: "" };
  const started = performance.now();
  let summary;
  const frame = await ui.longestFrame(async () => {
    let last = performance.now();
    let watching = true;
    const watch = (now) => {
      if (now - last > 100) gaps.push(`${Math.round(now - last)} ms at ${Math.round(last - started)} ms ("${shown}")`);
      last = now;
      const text = status();
      if (text !== shown) {
        if (moving(shown) && now - shownSince > stillest.ms) stillest = { ms: now - shownSince, text: shown };
        shown = text;
        shownSince = now;
      }
      if (watching) requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    await ui.click("button", "Export\u2026");
    summary = await ui.waitFor(summaryOf, "the finished export");
    watching = false;
  });
  if (moving(shown) && performance.now() - shownSince > stillest.ms) {
    stillest = { ms: performance.now() - shownSince, text: shown };
  }
  const took = Math.round(performance.now() - started);
  return `${summary} in ${took} ms; longest frame ${frame} ms; progress text still for at most ` +
    `${Math.round(stillest.ms)} ms ("${stillest.text}"); frames over 100 ms: ${gaps.join(", ") || "none"}`;
};

xqUi.run(async (ui) => {
  const { simulationUrl: url, peerUrl } = window.__xqUiTest || {};
  if (!url && !peerUrl) throw new Error("run with --simulation or --peer, and --choose-folder");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();
  if (peerUrl) return exportPeerModel(ui, peerUrl);

  const open = async () => {
    await ui.click("button", "Tools");
    await ui.click("menuitem", "Export Information Model");
    return ui.find("dialog", /Export Information Model/);
  };
  // Disconnected there is nothing to export: the menu offers the entry disabled.
  await ui.click("button", "Tools");
  const entry = await ui.find("menuitem", "Export Information Model");
  if (entry.getAttribute("aria-disabled") !== "true") throw new Error("the export is offered while disconnected");
  (await ui.find("menu")).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await ui.waitFor(() => ui.all("menu").length === 0, "the menu to close");

  await ui.connect(url);
  const dialog = await open();
  const boxes = await ui.waitFor(() => {
    const found = Array.from(dialog.querySelectorAll('input[type="checkbox"]'));
    return found.length > 0 ? found : null;
  }, "the server's namespaces");
  if (dialog.textContent.includes("http://opcfoundation.org/UA/")) {
    const names = boxes.map((box) => ui.accessibleName(box));
    if (names.some((name) => name.includes("http://opcfoundation.org/UA/") && !/\/UA\/./.test(name))) {
      throw new Error(`the standard namespace is offered: ${names.join(" | ")}`);
    }
  }
  await ui.waitFor(() => !ui.all("button", "Export\u2026")[0]?.disabled, "an enabled Export…");
  await ui.click("button", "Export\u2026");
  const summary = await ui.waitFor(() => {
    const match = /Exported [\d,]+ nodes to [\d,]+ files?\./.exec(dialog.textContent);
    return match ? match[0] : null;
  }, "the finished export");
  if (!ui.all("button", "Show in Folder").length) throw new Error("no Show in Folder");
  return summary;
});
