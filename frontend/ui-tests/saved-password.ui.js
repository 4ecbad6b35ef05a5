// A user name and password on an encrypted endpoint of an independent server (node-opcua), the
// first of two runs (saved-password-restart.ui.js is the second, in the same home and keyring):
// without an application certificate the dialog's secure choice is refused and nothing
// connects; with one, a wrong password is refused in a sentence and nothing connects; the right one
// with "Remember password" connects; then the saved connection, picked from History, is tried
// once more with a wrong password while "Remember password" stays ticked, and refused again.
// The second run checks that the saved password is still the right one.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();

  const inDialog = (button) => button.closest('[role="dialog"]');
  const connectButton = () => ui.all("button", "Connect").find((button) => inDialog(button) && !button.disabled);
  const endpoints = () => ui.waitFor(() => {
    const field = ui.all("combobox", "Endpoint")[0];
    return field && !/Select an endpoint|^$/.test(field.textContent.trim());
  }, "the peer's endpoints");

  // Without an application certificate the endpoint the dialog chooses cannot be used, and
  // the refusal says so.
  await ui.click("button", "Connection");
  let dialog = await ui.find("dialog", "Connection Settings");
  (await ui.type("Server URL", url)).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await endpoints();
  (await ui.waitFor(connectButton, "an enabled Connect")).click();
  const withoutCertificate = await ui.waitFor(() => dialog.querySelector('[role="alert"]')?.textContent.trim(),
    "the refusal without a certificate");
  if (!/The selected security settings require an application certificate/.test(withoutCertificate)) {
    throw new Error(`the refusal without a certificate does not say why: ${withoutCertificate}`);
  }
  (await ui.waitFor(() => ui.all("button", "Cancel").find((button) => inDialog(button) && !button.disabled), "an enabled Cancel")).click();
  await ui.waitFor(() => ui.all("dialog", "Connection Settings").length === 0, "the dialog to close");

  // An application certificate, which the encrypted sign-in needs; the server's certificate is
  // accepted unseen, as the trust decision is not what this run is about.
  await ui.createCertificateTrustingAll();

  // Connect, and the outcome: "connected" or the dialog's error. Connect takes away the error of
  // the attempt before, whose box is then not the one read.
  const attempt = async (dialog) => {
    const earlier = Array.from(dialog.querySelectorAll('[role="alert"]'));
    (await ui.waitFor(connectButton, "an enabled Connect")).click();
    return ui.waitFor(() => {
      if (ui.all("button", "Disconnect").length > 0) return "connected";
      const alert = Array.from(dialog.querySelectorAll('[role="alert"]')).find((box) => !earlier.includes(box));
      return alert && alert.textContent.trim() !== "" ? alert.textContent.trim() : null;
    }, "the sign-in's outcome");
  };
  // The box takes a click once the refused attempt has ended (the dialog is busy until then).
  const tickRemember = async () => {
    const box = await ui.waitFor(() => ui.all("checkbox", "Remember password").find((entry) => !entry.disabled), "an enabled Remember password");
    if (!box.checked) box.click();
    await ui.waitFor(() => ui.all("checkbox", "Remember password")[0]?.checked, "Remember password to be ticked");
  };
  const refusedInASentence = (outcome, when) => {
    if (outcome === "connected") throw new Error(`a wrong password connected ${when}`);
    if (!/The server rejected the user name or password\./.test(outcome)) {
      throw new Error(`the wrong password ${when} is not refused in a sentence: ${outcome}`);
    }
  };

  await ui.click("button", "Connection");
  dialog = await ui.find("dialog", "Connection Settings");
  const field = await ui.type("Server URL", url);
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await endpoints();
  await ui.choose("Endpoint", /Encrypt.*Basic256Sha256$/);
  await ui.choose("User identity", "Username");
  await ui.type("Username", "operator");
  await ui.type("Password", "not-the-secret");
  refusedInASentence(await attempt(dialog), "at first");

  await ui.type("Password", "ui-secret");
  await tickRemember();
  const outcome = await attempt(dialog);
  if (outcome !== "connected") throw new Error(`the right password did not connect: ${outcome}`);
  await ui.click("button", "Disconnect");
  await ui.find("button", "Connection");

  // The saved connection again, with a wrong password typed over the saved one.
  await ui.click("button", "Connection");
  dialog = await ui.find("dialog", "Connection Settings");
  const history = await ui.waitFor(() => ui.all("button").find((button) => dialog.contains(button) &&
    button.hasAttribute("aria-expanded") && ui.text(button).startsWith("History")), "the dialog's History");
  if (history.getAttribute("aria-expanded") !== "true") history.click();
  const entry = await ui.waitFor(() => ui.all("button").find((button) => dialog.contains(button) &&
    button.classList.contains("MuiListItemButton-root") && ui.text(button).startsWith(url)), "the saved connection");
  entry.click();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await endpoints();
  if (!(await ui.find("checkbox", "Remember password")).checked) throw new Error("the saved connection does not remember its password");
  await ui.type("Password", "also-not-the-secret");
  await tickRemember();
  refusedInASentence(await attempt(dialog), "over the saved one");
  (await ui.waitFor(() => ui.all("button", "Cancel").find((button) => inDialog(button) && !button.disabled), "an enabled Cancel")).click();
  await ui.waitFor(() => ui.all("dialog", "Connection Settings").length === 0, "the dialog to close");
  return "a wrong password refused twice, the right one connected and remembered";
});
