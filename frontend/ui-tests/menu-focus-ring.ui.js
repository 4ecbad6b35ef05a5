// A context menu opened from the keyboard shows the focused entry's ring whole: an entry spans
// its menu, whose paper clips what lies outside it, so a ring drawn outside the entry showed
// only as bars above and below it. The menu of an attribute's line is opened with the real
// Menu key, and the ring of the first entry, then of the next one after Down, lies inside
// the menu.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);
  const hex = (text) => Array.from(new TextEncoder().encode(text), (byte) => byte.toString(16).padStart(2, "0")).join("");
  const row = await ui.waitFor(() => ui.all("treeitem", "DistillingSystem")[0], "DistillingSystem in the tree");
  row.click();
  const line = () => ui.attribute("BrowseName")?.querySelector(".xq-attribute-line");
  await ui.waitFor(() => /DistillingSystem/.test(line()?.textContent ?? ""), "DistillingSystem's BrowseName");
  line().focus();
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus() && document.activeElement === line(), "the keyboard on the BrowseName line");

  ui.request("key-" + hex("Menu"));
  const focusedEntry = () => {
    const entry = document.activeElement;
    return entry && entry.getAttribute("role") === "menuitem" ? entry : null;
  };
  await ui.waitFor(focusedEntry, "the menu opened from the keyboard with its first entry focused");
  const paper = focusedEntry().closest(".MuiPaper-root");
  // The menu grows into place; its entries are measured where they come to rest.
  await ui.steady(() => JSON.stringify(paper.getBoundingClientRect()), "the menu to settle");

  const ringInside = (what) => {
    const entry = focusedEntry();
    if (!entry || !entry.matches(":focus-visible")) throw new Error(`${what}: no entry has the keyboard's focus ring`);
    const style = getComputedStyle(entry);
    const reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
    const box = entry.getBoundingClientRect();
    const clip = paper.getBoundingClientRect();
    const ring = { left: box.left - reach, top: box.top - reach, right: box.right + reach, bottom: box.bottom + reach };
    if (style.outlineStyle === "none" || ring.left < clip.left - 0.5 || ring.right > clip.right + 0.5 ||
        ring.top < clip.top - 0.5 || ring.bottom > clip.bottom + 0.5) {
      throw new Error(`${what}: the ring of "${entry.textContent.trim()}" (${style.outlineStyle} ${style.outlineWidth}, offset ${style.outlineOffset}) spans ` +
        `${Math.round(ring.left)}..${Math.round(ring.right)} × ${Math.round(ring.top)}..${Math.round(ring.bottom)}, outside the menu at ` +
        `${Math.round(clip.left)}..${Math.round(clip.right)} × ${Math.round(clip.top)}..${Math.round(clip.bottom)}`);
    }
    return entry.textContent.trim();
  };
  const first = ringInside("the menu opened");
  ui.request("key-" + hex("Down"));
  await ui.waitFor(() => focusedEntry() && focusedEntry().textContent.trim() !== first, "Down to reach the next entry");
  const second = ringInside("after Down");
  return `the focus rings of "${first}" and "${second}" lie inside the menu`;
});
