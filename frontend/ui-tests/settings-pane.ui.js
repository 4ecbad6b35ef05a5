// Settings in a fresh configuration folder: the PKI folder field shows the listed root, a
// self-signed certificate is created and selected from the pane, and "Dark" with Apply saves
// the appearance and turns the window dark. Prints the longest stall of the page's thread while
// the native side created the certificate. (Self-test runs claim the first start natively, so
// the welcome dialog does not appear here.)
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.click("button", "Application menu");
  await ui.click("menuitem", "Settings");
  const pane = await ui.find("region", "Settings");
  if (!pane.textContent.includes("PKI and application identity")) throw new Error("missing PKI settings");
  const folder = await ui.waitFor(() => {
    const field = ui.all("textbox", "PKI folder")[0];
    return field && !field.disabled && field.value !== "" ? field : null;
  }, "a filled PKI folder field");

  // The certificate choice takes its share of the row; its reload button keeps its own width.
  {
    const reload = await ui.find("button", "Reload own certificates");
    const slot = ui.box(reload.parentElement).width;
    if (slot > ui.box(reload).width + 1) throw new Error(`the reload button's slot is ${Math.round(slot)} px wide`);
  }
  await ui.click("button", "Create certificate…");
  const dialog = await ui.find("dialog", "Create self-signed certificate");
  const commonName = Array.from(dialog.querySelectorAll("input")).find((input) => ui.accessibleName(input) === "Common name");
  if (!commonName || commonName.value !== "xq\\Torvan Client") throw new Error(`the common name reads ${commonName && commonName.value}`);
  let longest = 0;
  let last = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last - 10);
    last = now;
  }, 10);
  await ui.click("button", "Create and select");
  await ui.waitForText("Certificate created and selected. Apply settings to use it on the next connection.");
  clearInterval(timer);
  if (pane.querySelector('[role="alert"]')) throw new Error(`Settings shows an alert: ${pane.querySelector('[role="alert"]').textContent}`);

  await ui.click("radio", "Dark");
  await ui.click("button", "Apply");
  await ui.waitFor(() => /Saved/.test(ui.all("group", "Settings actions")[0]?.textContent ?? ""), "Saved");
  return `certificate created and selected in ${folder.value}; longest stall while creating ${Math.round(longest)} ms`;
});
