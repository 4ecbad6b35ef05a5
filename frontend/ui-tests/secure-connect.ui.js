// A secure connection to an independent server (node-opcua): with an application certificate
// created in Settings, SignAndEncrypt with Basic256Sha256, a user name whose password is
// remembered, and the server certificate verified against the PKI folder (the default the
// Settings show), the first connect is refused with a sentence saying the server's certificate
// is not trusted; Settings lists the server's certificate as rejected, one "Trust certificate"
// trusts it, and Retry offers the typed URL and password again and connects with the same
// choices to the typed host, which the location then shows. (The runner checks afterwards that
// connections.json does not hold the password, and that the password was remembered.)
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();

  await ui.openSettings();
  await ui.waitForPkiFolder();
  const trust = await ui.find("combobox", "Server certificate trust");
  if (!/Verify against PKI/.test(trust.textContent)) throw new Error(`the default trust is ${trust.textContent}`);
  await ui.createCertificateAndApply();

  const connectSecurely = async () => {
    await ui.click("button", "Connection");
    const dialog = await ui.find("dialog", "Connection Settings");
    {
      await ui.findEndpoints(url);
      await ui.choose("Endpoint", /Encrypt.*Basic256Sha256$/);
      await ui.choose("User identity", "Username");
      await ui.type("Username", "operator");
      await ui.type("Password", "ui-secret");
      const remember = await ui.find("checkbox", "Remember password");
      if (!remember.checked) remember.click();
    }
    const inDialog = (button) => button.closest('[role="dialog"]');
    await ui.waitFor(() => ui.all("button", /^(Connect|Apply & Reconnect)$/).some((button) => !button.disabled && inDialog(button)),
      "an enabled Connect");
    ui.all("button", /^(Connect|Apply & Reconnect)$/).find(inDialog).click();
    return dialog;
  };

  const dialog = await connectSecurely();
  const refusal = await ui.waitFor(() => {
    const alert = dialog.querySelector('[role="alert"]');
    return alert && /Bad/.test(alert.textContent) ? alert.textContent.trim() : null;
  }, "the refusal of the untrusted server certificate");
  // The refusal says what to do, not the stack's own account of it.
  if (!/server's certificate is not trusted/.test(refusal)) throw new Error(`the refusal does not say the certificate is untrusted: ${refusal}`);
  await ui.click("button", "Cancel");
  // Cancel first stops an attempt still on its way, which a loaded machine takes its time over.
  await ui.waitFor(() => ui.all("dialog", "Connection Settings").length === 0, "the dialog to close");

  const settings = await ui.openSettings();
  await ui.click("button", "Reload PKI folder");
  await ui.waitFor(() => settings.textContent.includes("Rejected certificates"), "the rejected certificates", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message} after the refusal "${refusal}"`); });
  await ui.click("button", "Trust certificate");
  await ui.waitFor(() => ui.all("button", "Trust certificate").length === 0, "the certificate to move to the trusted list");

  // Retry offers the dialog again with what was typed: the server URL as typed (not the host
  // name the server advertises, which its certificate names), the identity, the password and
  // the remember choice; the endpoint list is discovered anew.
  await ui.click("button", /^Retry/);
  await ui.find("dialog", "Connection Settings");
  await ui.waitFor(() => /Encrypt/.test(ui.all("combobox", "Endpoint")[0]?.textContent ?? ""), "the endpoints");
  if (!/Username/.test(ui.all("combobox", "User identity")[0]?.textContent ?? "")) throw new Error("the identity was not kept");
  const kept = {
    url: (await ui.find("textbox", "Server URL")).value,
    password: (await ui.find("textbox", "Password", 10000).catch(() => document.querySelector('input[type="password"]')))?.value,
    remember: (await ui.find("checkbox", "Remember password")).checked,
  };
  if (kept.url !== url || kept.password !== "ui-secret" || !kept.remember) {
    throw new Error(`Retry did not keep what was typed: ${JSON.stringify({ ...kept, password: kept.password ? "(" + kept.password.length + " characters)" : "(empty)" })}`);
  }
  // The endpoint chosen for the attempt stays chosen, and with it the remember choice (the
  // runner checks afterwards that the password was remembered).
  const inDialog = (button) => button.closest('[role="dialog"]');
  await ui.waitFor(() => ui.all("button", "Connect").some((button) => !button.disabled && inDialog(button)), "an enabled Connect");
  const retried = ui.all("combobox", "Endpoint")[0].textContent.trim();
  if (!/Encrypt.*Basic256Sha256$/.test(retried)) throw new Error(`Retry chose another endpoint: ${retried}`);
  if (!(await ui.find("checkbox", "Remember password")).checked) throw new Error("Retry took back the remember choice");
  ui.all("button", "Connect").find(inDialog).click();
  await ui.find("button", "Disconnect", ui.hangTimeout).catch((error) => {
    const shown = ui.all("dialog", "Connection Settings")[0];
    throw new Error(`${error.message}; ${shown ? "the dialog shows: " + shown.textContent.slice(-300) : "the window shows: " + document.body.textContent.slice(0, 300)}`);
  });
  const location = ui.all("textbox").map((field) => field.value).join(" ");
  if (!/Basic256Sha256/.test(document.body.textContent) || !/operator/.test(document.body.textContent)) {
    throw new Error(`connected without the chosen security: ${location}`);
  }
  // The connection went to the typed host: the location says so, not the advertised name.
  const typedHost = new URL(url.replace(/^opc\.tcp:/, "http:")).host;
  const locationField = await ui.waitFor(() => ui.all("textbox").find((field) => /^opc\.tcp:\/\/[^#]*#/.test(field.value)), "the location");
  if (new URL(locationField.value.split("#")[0].replace(/^opc\.tcp:/, "http:")).host !== typedHost) {
    throw new Error(`the location names another host than the typed ${typedHost}: ${locationField.value}`);
  }
  return `refused first (${refusal.slice(0, 90)}), trusted in Settings, connected securely`;
});
