// A trusted server whose certificate names another machine (peers/misnamed_certificate_peer.mjs:
// its one host name is xq-elsewhere.invalid, reached here at 127.0.0.1): signing in with a user
// certificate, and anonymously, on SignAndEncrypt with Basic256Sha256 and the server certificate
// verified against the PKI folder, each attempt ends once with the same sentence on what the
// host check found and what to do, not with a status that tells nothing; no automatic retry runs.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url || window.__xqUiTest.peerScript !== "misnamed_certificate_peer.mjs") {
    throw new Error("run with --peer --peer-script misnamed_certificate_peer.mjs");
  }
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();

  await ui.openSettings();
  await ui.waitForPkiFolder();
  await ui.createCertificateAndApply();

  const inDialog = (button) => button.closest('[role="dialog"]');
  // Connects with the identity chosen; answers the dialog's alert, or "connected".
  const attempt = async (identity) => {
    await ui.click("button", /^(Connection|Retry)/);
    const dialog = await ui.find("dialog", "Connection Settings");
    await ui.findEndpoints(url);
    await ui.choose("Endpoint", /Encrypt.*Basic256Sha256$/);
    await ui.choose("User identity", identity);
    if (identity === "Certificate") await ui.choose("User certificate", /Torvan/);
    await ui.waitFor(() => ui.all("button", "Connect").some((button) => !button.disabled && inDialog(button)), "an enabled Connect");
    ui.all("button", "Connect").find(inDialog).click();
    const outcome = await ui.waitFor(() => {
      if (ui.all("button", "Disconnect").length > 0) return "connected";
      const alert = dialog.querySelector('[role="alert"]');
      return alert && /Bad/.test(alert.textContent) ? alert.textContent.trim() : null;
    }, `the ${identity} sign-in's outcome`);
    return { dialog, outcome };
  };
  const close = async (outcome) => {
    const cancel = await ui.waitFor(() => ui.all("button", "Cancel").find((button) => !button.disabled && inDialog(button)),
      "the dialog's Cancel");
    cancel.click();
    await ui.waitFor(() => ui.all("dialog", "Connection Settings").length === 0, `the dialog to close after "${outcome}"`);
  };

  // The first meeting: the certificate is not trusted yet, and is trusted in Settings.
  const first = await attempt("Certificate");
  if (!/server's certificate is not trusted/.test(first.outcome)) throw new Error(`the first attempt did not ask for trust: ${first.outcome}`);
  await close(first.outcome);
  const settings = await ui.openSettings();
  await ui.click("button", "Reload PKI folder");
  await ui.waitFor(() => settings.textContent.includes("Rejected certificates"), "the rejected certificates");
  await ui.click("button", "Trust certificate");
  await ui.waitFor(() => ui.all("button", "Trust certificate").length === 0, "the certificate to move to the trusted list");

  const sentences = {};
  for (const identity of ["Certificate", "Anonymous"]) {
    const { outcome } = await attempt(identity);
    if (outcome === "connected") throw new Error(`${identity}: connected to a server whose certificate names another host`);
    if (!/BadCertificateHostNameInvalid/.test(outcome)) throw new Error(`${identity}: the refusal does not name the host check: ${outcome}`);
    if (!/certificate does not name 127\.0\.0\.1, the host this connection uses\. Connect by a host name or address that the certificate names/.test(outcome)) {
      throw new Error(`${identity}: the refusal is not said in a sentence: ${outcome}`);
    }
    if (/Processing the message/.test(outcome)) throw new Error(`${identity}: the stack's own line is shown: ${outcome}`);
    if (ui.all("button", "Automatic Retry").length > 0) throw new Error(`${identity}: the refused sign-in is being retried`);
    sentences[identity] = outcome;
    if (identity === "Certificate") ui.request("screenshot-refused");
    await close(outcome);
  }
  if (sentences.Certificate !== sentences.Anonymous) {
    throw new Error(`the two identities are told different things: "${sentences.Certificate}" and "${sentences.Anonymous}"`);
  }
  return `refused in a sentence: ${sentences.Certificate.slice(0, 160)}`;
});
