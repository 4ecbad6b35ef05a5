// The second run after saved-password.ui.js, in the same home and keyring: the saved connection
// is in History with its user name, picking it offers "Remember password" ticked and no
// password typed, and Connect signs in with the password the keyring kept, the right one,
// without asking for it.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();
  await ui.click("button", "Connection");
  const dialog = await ui.find("dialog", "Connection Settings");
  const history = await ui.waitFor(() => ui.all("button").find((button) => dialog.contains(button) &&
    button.hasAttribute("aria-expanded") && ui.text(button).startsWith("History")), "the dialog's History");
  if (history.getAttribute("aria-expanded") !== "true") history.click();
  const entry = await ui.waitFor(() => ui.all("button").find((button) => dialog.contains(button) &&
    button.classList.contains("MuiListItemButton-root") && ui.text(button).startsWith(url)), "the saved connection");
  if (!/SignAndEncrypt · Basic256Sha256 · operator/.test(ui.text(entry))) throw new Error(`the saved connection reads ${ui.text(entry)}`);
  entry.click();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await ui.waitFor(() => /Encrypt.*Basic256Sha256/.test(ui.all("combobox", "Endpoint")[0]?.textContent ?? ""), "the saved endpoint");
  if (!(await ui.find("checkbox", "Remember password")).checked) throw new Error("the password is no longer remembered");
  const typed = document.querySelector('[role="dialog"] input[type="password"]');
  if (typed && typed.value !== "") throw new Error("a password is typed into the form");

  const inDialog = (button) => button.closest('[role="dialog"]');
  (await ui.waitFor(() => ui.all("button", "Connect").find((button) => inDialog(button) && !button.disabled), "an enabled Connect")).click();
  const outcome = await ui.waitFor(() => {
    if (ui.all("button", "Disconnect").length > 0) return "connected";
    if (ui.all("dialog", "Connection password").length > 0) {
      return "asked for the password: " + ui.all("dialog", "Connection password")[0].textContent.trim();
    }
    const alert = dialog.querySelector('[role="alert"]');
    return alert && alert.textContent.trim() !== "" ? alert.textContent.trim() : null;
  }, "the sign-in's outcome");
  if (outcome !== "connected") throw new Error(`the saved password did not sign in: ${outcome}`);
  if (!/operator/.test(document.body.textContent)) throw new Error("connected without the saved user name");
  return "the saved connection signed in with the kept password after the restart";
});
