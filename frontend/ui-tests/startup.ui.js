// The main window mounts its workbench and the page has the globals the native side installs;
// its faces live in the document's font set, not in @font-face rules, and a component shown for
// the first time brings its style rules in sheets of their own: any change to a sheet already in
// use, or while @font-face rules are in the sheets, has WebKit restyle and relay the whole page.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  if (document.getElementById("xq-startup-shell")) throw new Error("the start-up skeleton is still there");
  if (window.xqView !== "main") throw new Error(`the view is ${window.xqView}`);
  if (typeof window.xqBridge?.sendCommand !== "function") throw new Error("no native bridge");
  await ui.expectFontsLoaded();
  const sheets = () => Array.from(document.styleSheets);
  const faceRules = sheets().flatMap((sheet) => Array.from(sheet.cssRules)).filter((rule) => rule instanceof CSSFontFaceRule);
  if (faceRules.length) throw new Error(`the style sheets still declare ${faceRules.length} @font-face rules`);

  // The title bar and the pane bar are drawn with plain controls until the window is up.
  const mounted = performance.getEntriesByName("xq-mounted")[0];
  const kit = await ui.waitFor(() => performance.getEntriesByName("xq-chrome-kit")[0], "the chrome's kit controls");
  if (!mounted || kit.startTime <= mounted.startTime) throw new Error("the chrome drew the kit's controls before the window counted as mounted");

  await ui.dismissWelcome();
  const before = new Map(sheets().map((sheet) => [sheet, sheet.cssRules.length]));
  await ui.click("button", "Tools");
  await ui.find("menuitem", "Value Editor");
  const grown = sheets().filter((sheet) => before.has(sheet) && sheet.cssRules.length !== before.get(sheet));
  const added = sheets().filter((sheet) => !before.has(sheet));
  if (grown.length) throw new Error(`the Tools menu's first opening changed ${grown.length} style sheets already in use`);
  if (!added.length) throw new Error("the Tools menu's first opening brought no style rules of its own");
  return `main window mounted with its three fonts; the first Tools menu added ${added.length} style sheets`;
});
