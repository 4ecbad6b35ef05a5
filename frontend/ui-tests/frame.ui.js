// The main frame draws: the pane bar's Tools button sits at the bar's right end, after every
// tab, inside the window; the page paints in the appearance the desktop asks for (run it with
// GTK_THEME=Adwaita:dark to see the dark one); and the plain controls of the window's first
// frame look exactly like the kit's that replace them: the same boxes and the same computed
// look, element by element, in both appearances and at both window sizes.

// What a user sees of each element of the title bar and the pane bar.
const seenProperties = [
  "display", "position", "box-sizing", "width", "height", "min-width", "max-width",
  "margin-top", "margin-right", "margin-bottom", "margin-left",
  "padding-top", "padding-right", "padding-bottom", "padding-left",
  "border-top-width", "border-top-style", "border-top-color", "border-right-width", "border-right-color",
  "border-bottom-width", "border-bottom-color", "border-left-width", "border-left-color", "border-top-left-radius",
  "background-color", "color", "fill", "opacity", "box-shadow", "outline-style", "cursor",
  "font-family", "font-size", "font-weight", "line-height", "letter-spacing", "font-feature-settings", "text-transform",
  "text-align", "vertical-align", "white-space", "overflow-x", "text-overflow",
  "flex-grow", "flex-shrink", "flex-basis", "align-items", "justify-content", "flex-direction",
  "transition-property", "transition-duration", "pointer-events", "user-select",
];
const seenAttributes = ["role", "aria-label", "aria-selected", "aria-haspopup", "aria-hidden", "tabindex", "disabled", "type", "title", "viewBox", "d"];

function chromeLook() {
  return Array.from(document.querySelectorAll(".xq-titlebar, .xq-titlebar *, .xq-pane-bar, .xq-pane-bar *"), (element) => {
    const style = getComputedStyle(element);
    const box = element.getBoundingClientRect();
    const name = `${element.tagName.toLowerCase()} ${element.getAttribute("aria-label") || ""}`.trim();
    return {
      name,
      facts: [
        ["box", [box.x, box.y, box.width, box.height].map((value) => value.toFixed(2)).join(" ")],
        ["::before", getComputedStyle(element, "::before").content],
        ...seenAttributes.map((attribute) => [attribute, element.getAttribute(attribute)]),
        ...seenProperties.map((property) => [property, style.getPropertyValue(property)]),
      ],
    };
  });
}

async function compareFirstFrame(ui) {
  const frame = () => document.querySelector("[data-xq-workbench]");
  window.dispatchEvent(new CustomEvent("xq-ui-test-plain-chrome"));
  await ui.waitFor(() => frame().hasAttribute("data-xq-plain-chrome"), "the plain controls");
  // Two frames, so that the plain controls are laid out and painted as in a window's first frame.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const plain = chromeLook();
  window.dispatchEvent(new CustomEvent("xq-ui-test-kit-chrome"));
  await ui.waitFor(() => !frame().hasAttribute("data-xq-plain-chrome"), "the kit's controls");
  // Past the kit's own transitions of its first frame: they start in the frames after the
  // swap, and end when they end, however long a loaded machine takes to draw them.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const inChrome = (animation) => animation.effect?.target?.closest?.(".xq-titlebar, .xq-pane-bar");
  await Promise.all(document.getAnimations().filter((animation) => animation instanceof CSSTransition && inChrome(animation))
    .map((animation) => animation.finished.catch(() => undefined)));
  const kit = chromeLook();
  if (plain.length !== kit.length) throw new Error(`the first frame's chrome has ${plain.length} elements, the kit's ${kit.length}`);
  const differences = [];
  plain.forEach((element, index) => {
    element.facts.forEach(([fact, value], at) => {
      const kitValue = kit[index].facts[at][1];
      if (value !== kitValue) differences.push(`${kit[index].name} (element ${index}): ${fact} ${value} in the first frame, ${kitValue} after`);
    });
  });
  if (differences.length) throw new Error(`the first frame's chrome differs from the kit's at ${window.innerWidth} × ${window.innerHeight}:\n${differences.slice(0, 12).join("\n")}`);
  return plain.length;
}

xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  let compared = 0;
  for (const [width, height] of [[860, 560], [1180, 760]]) {
    ui.request(`resize-${width}-${height}`);
    await ui.waitFor(() => window.innerWidth === width && window.innerHeight === height, `the window at ${width} × ${height}`);
    compared += await compareFirstFrame(ui);
  }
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
    `after ${tabs.length} tabs; ${dark ? "dark" : "light"} appearance painting ${background}; ` +
    `the first frame's chrome looks as the kit's (${compared} elements at 860 × 560 and 1180 × 760)`;
});
