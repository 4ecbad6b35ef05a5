// A PKI folder that holds thousands of certificates (run with --preset-trust-list): the Settings
// pane's trust list comes in a slice per frame instead of in one frame that holds the window
// for a second or more, every certificate is listed in the end, and trusting one still works.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();
  await ui.click("button", "Application menu");
  await ui.click("menuitem", "Settings");
  await ui.find("region", "Settings");
  const reload = await ui.find("button", "Reload PKI folder");
  const boxes = () => document.querySelectorAll(".xq-settings-certificate").length;
  const trustButtons = () => ui.all("button", "Trust certificate").length;

  // The boxes drawn at every frame: the largest step is what one frame had to lay out.
  let counting = true;
  let last = 0;
  let largestStep = 0;
  const count = () => {
    const now = boxes();
    largestStep = Math.max(largestStep, now - last);
    last = now;
    if (counting) requestAnimationFrame(count);
  };
  requestAnimationFrame(count);
  const clicked = performance.now();
  const frame = await ui.longestFrame(async () => {
    reload.click();
    await ui.waitFor(() => trustButtons() === 500, "the 500 rejected certificates to be listed");
  });
  counting = false;
  const listed = Math.round(performance.now() - clicked);
  if (boxes() !== 2500) throw new Error(`${boxes()} certificates listed of 2,500`);

  const trustFrame = await ui.longestFrame(async () => {
    ui.all("button", "Trust certificate")[0].click();
    await ui.waitForText("Certificate trusted. Reconnect to apply the updated trust list.");
  });
  if (boxes() !== 2501 || trustButtons() !== 0) {
    throw new Error(`after the trust: ${boxes()} certificates listed, ${trustButtons()} still offered for trust`);
  }
  const figures = `2,000 trusted and 500 rejected certificates: listed ${listed} ms after Reload, ` +
    `at most ${largestStep} boxes added in one frame, longest frame ${frame} ms (the folder's reading included), ` +
    `${trustFrame} ms for the trust`;
  console.log("XQ_UI_FIGURES " + figures);
  // Frame times are figures (a loaded machine stretches them); what holds on any machine is that
  // no frame lays out the whole list.
  if (largestStep > 200) throw new Error(`one frame drew ${largestStep} certificates: ${figures}`);
  return figures;
});
