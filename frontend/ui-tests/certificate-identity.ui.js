// Signing in with a user certificate on a secure endpoint of an independent server (node-opcua):
// with an application certificate created in Settings and chosen as the user certificate, on
// SignAndEncrypt with Aes128_Sha256_RsaOaep, the UI peer takes it and the connection opens with
// the certificate identity; the refusing peer (--peer-script certificate_refusing_peer.mjs)
// refuses it, and the dialog says so in a sentence once, with Retry offered instead of an
// automatic retry.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  const refusing = window.__xqUiTest.peerScript === "certificate_refusing_peer.mjs";
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();

  await ui.createCertificateTrustingAll();

  await ui.click("button", "Connection");
  const dialog = await ui.find("dialog", "Connection Settings");
  await ui.findEndpoints(url);
  await ui.choose("Endpoint", /Encrypt.*Aes128_Sha256_RsaOaep$/);
  await ui.choose("User identity", "Certificate");
  await ui.choose("User certificate", /Torvan/);
  const inDialog = (button) => button.closest('[role="dialog"]');
  await ui.waitFor(() => ui.all("button", "Connect").some((button) => !button.disabled && inDialog(button)), "an enabled Connect");
  ui.all("button", "Connect").find(inDialog).click();
  const outcome = await ui.waitFor(() => {
    if (ui.all("button", "Disconnect").length > 0) return "connected";
    const alert = dialog.querySelector('[role="alert"]');
    return alert && /Bad/.test(alert.textContent) ? alert.textContent.trim() : null;
  }, "the sign-in's outcome", ui.hangTimeout).catch((error) => {
    throw new Error(`${error.message}; the connection button reads ${ui.all("button", /Automatic Retry|Cancel|Retry|Connect/).map((b) => b.textContent).join(", ")}`);
  });
  if (!refusing) {
    if (outcome !== "connected") throw new Error(`the certificate sign-in failed: ${outcome}`);
    if (!/Aes128_Sha256_RsaOaep/.test(document.body.textContent)) throw new Error("connected without the chosen policy");
    return "signed in with the application certificate as the user identity";
  }
  if (outcome === "connected") throw new Error("the refusing peer let the certificate sign in");
  if (!/The server rejected the user certificate\./.test(outcome)) throw new Error(`the refusal is not said in a sentence: ${outcome}`);
  // The attempt ended: no automatic retry runs behind the dialog.
  if (ui.all("button", "Automatic Retry").length > 0) throw new Error("the refused sign-in is being retried");
  ui.request("screenshot-refused");
  return `refused in a sentence: ${outcome.slice(0, 120)}`;
});
