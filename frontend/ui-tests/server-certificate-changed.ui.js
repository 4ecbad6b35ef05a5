// A server that comes back at the same address with another certificate (the fresh-certificate
// peer makes itself a new one at every start): once its first certificate is trusted in
// Settings the secure connection opens; after the restart the same choices are refused again,
// with the sentence that the server's certificate is not trusted, and Settings lists the new
// certificate as rejected: the earlier trust is not carried over to a certificate nobody saw.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url || window.__xqUiTest.peerScript !== "fresh_certificate_peer.mjs") {
    throw new Error("run with --peer --peer-script fresh_certificate_peer.mjs");
  }
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();
  const inDialog = (button) => button.closest('[role="dialog"]');

  await ui.openSettings();
  await ui.waitForPkiFolder();
  await ui.createCertificateAndApply();

  // Connect on SignAndEncrypt; answers "connected" or the dialog's refusal.
  const attempt = async () => {
    await ui.click("button", "Connection");
    const dialog = await ui.find("dialog", "Connection Settings");
    const field = await ui.type("Server URL", url);
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await ui.waitFor(() => /Encrypt/.test(ui.all("combobox", "Endpoint")[0]?.textContent ?? ""), "the peer's endpoints");
    await ui.choose("Endpoint", /Encrypt.*Basic256Sha256$/);
    await ui.waitFor(() => ui.all("button", "Connect").some((button) => !button.disabled && inDialog(button)), "an enabled Connect");
    ui.all("button", "Connect").find(inDialog).click();
    return ui.waitFor(() => {
      if (ui.all("button", "Disconnect").length > 0 && ui.all("dialog", "Connection Settings").length === 0) return "connected";
      const alert = dialog.querySelector('[role="alert"]');
      return alert && /Bad/.test(alert.textContent) ? alert.textContent.trim() : null;
    }, "the attempt's outcome");
  };
  const closeDialog = async (after) => {
    const dialog = ui.all("dialog", "Connection Settings")[0];
    ui.all("button", "Cancel").find(inDialog).click();
    await ui.waitFor(() => ui.all("dialog", "Connection Settings").length === 0, `the dialog to close after ${after}`, ui.hangTimeout)
      .catch((error) => { throw new Error(`${error.message}; it shows: ${dialog.textContent.slice(-300)}`); });
  };
  const trustRejected = async () => {
    const settings = await ui.openSettings();
    await ui.click("button", "Reload PKI folder");
    await ui.waitFor(() => settings.textContent.includes("Rejected certificates") && ui.all("button", "Trust certificate").length === 1,
      "one rejected certificate");
    await ui.click("button", "Trust certificate");
    await ui.waitFor(() => ui.all("button", "Trust certificate").length === 0, "the certificate to move to the trusted list");
  };

  const first = await attempt();
  if (first === "connected") throw new Error("a server certificate nobody trusted was accepted");
  if (!/server's certificate is not trusted/.test(first)) throw new Error(`the first refusal does not say why: ${first}`);
  await closeDialog("the first refusal");
  await trustRejected();
  const trusted = await attempt();
  if (trusted !== "connected") throw new Error(`the trusted server was refused: ${trusted}`);
  await ui.click("button", "Disconnect");
  await ui.waitFor(() => ui.all("button", "Disconnect").length === 0, "the disconnection");

  ui.request("peer-kill");
  ui.request("peer-start");
  await ui.runnerCaughtUp();
  const again = await attempt();
  if (again === "connected") throw new Error("the server's new certificate was accepted without being trusted");
  if (!/server's certificate is not trusted/.test(again)) throw new Error(`the refusal of the new certificate does not say why: ${again}`);
  await closeDialog("the refusal of the new certificate");
  // The new certificate waits among the rejected ones for the user's decision.
  await trustRejected();
  const retrusted = await attempt();
  if (retrusted !== "connected") throw new Error(`the server was refused after its new certificate was trusted: ${retrusted}`);
  return "a changed server certificate is refused until it is trusted again";
});
