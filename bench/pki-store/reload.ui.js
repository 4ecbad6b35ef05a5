// A scene for the certificate store benchmark (run with --preset-trust-list): the Settings
// pane's trust list of a PKI folder with thousands of certificates, listed, and reloaded once it
// has been drawn in full. The longest frame from the click on Reload until the pane takes the new listing
// holds whatever blocked the windows while the folder was read; the longest frame over as long a
// quiet stretch just before is the floor of the same run.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();
  await ui.click("button", "Application menu");
  await ui.click("menuitem", "Settings");
  await ui.find("region", "Settings", 10000);
  const reload = await ui.find("button", "Reload PKI folder", 20000);
  const boxes = () => document.querySelectorAll(".xq-settings-certificate").length;
  // The pane lists the folder when asked; the first listing draws every box.
  reload.click();
  await ui.waitFor(() => boxes() === 2500 && !reload.disabled, "the 2,500 certificates listed", 90000);

  const started = performance.now();
  const frame = await ui.longestFrame(async () => {
    reload.click();
    await ui.waitFor(() => reload.disabled, "the reload to start", 10000);
    await ui.waitFor(() => !reload.disabled, "the reloaded listing", 90000);
  });
  const took = performance.now() - started;
  const floor = await ui.longestFrame(() => ui.sleep(took));
  return `reload of 2,500 certificates: longest frame ${frame} ms over ${Math.round(took)} ms; quiet floor ${floor} ms`;
});
