// The main frame draws: the pane bar's Tools button sits at the bar's right end, after every
// tab, inside the window; and the page paints in the appearance the desktop asks for (run it
// with GTK_THEME=Adwaita:dark to see the dark one).
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  const tools = await ui.find("button", "Tools");
  const box = tools.getBoundingClientRect();
  const bar = tools.parentElement.getBoundingClientRect();
  const tabs = ui.all("tab");
  if (tabs.length === 0) throw new Error("the pane bar shows no tabs");
  const tabsEnd = Math.max(...tabs.map((tab) => tab.getBoundingClientRect().right));
  if (box.left < tabsEnd) throw new Error(`the Tools button starts at ${box.left} px, before the last tab ends at ${tabsEnd} px`);
  if (bar.right - box.right > 16) throw new Error(`the Tools button ends ${bar.right - box.right} px before the pane bar's right edge`);
  if (box.right > window.innerWidth || box.width === 0) throw new Error(`the Tools button is not inside the window: ${JSON.stringify(box)}`);

  // The colour actually painted behind the workbench: the first opaque background up the tree.
  let element = document.querySelector("[data-xq-workbench]");
  let background = "";
  for (; element; element = element.parentElement) {
    background = getComputedStyle(element).backgroundColor;
    if (!/^rgba\(.*, 0\)$/.test(background) && background !== "transparent") break;
  }
  const [r, g, b] = (background.match(/\d+(\.\d+)?/g) || ["255", "255", "255"]).map(Number);
  const luminance = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
  const dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
  if (dark !== luminance < 0.5) {
    throw new Error(`the desktop prefers ${dark ? "dark" : "light"} but the workbench paints ${background}`);
  }
  return `Tools button at ${Math.round(box.left)}–${Math.round(box.right)} px of ${window.innerWidth}, ` +
    `after ${tabs.length} tabs; ${dark ? "dark" : "light"} appearance painting ${background}`;
});
