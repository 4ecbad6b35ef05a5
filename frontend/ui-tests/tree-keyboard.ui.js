// Connected to the UI peer, the folder "ManyChildren" (20,000 children) is opened and closed
// with the real keyboard: the row keeps the keyboard focus across both, so that Down then
// reaches the next folder. Opening and closing it switches the tree between its windowed and
// plain lists.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  await ui.connect(url, { endpoint: /^None/ });
  await ui.expand("UiPeer");
  const row = (name) => ui.all("treeitem", name)[0];
  const hex = (text) => Array.from(new TextEncoder().encode(text), (byte) => byte.toString(16).padStart(2, "0")).join("");
  const press = (keys) => ui.request("key-" + hex(keys));
  const focusedName = () => document.activeElement && document.activeElement.getAttribute("aria-label");

  const folder = await ui.waitFor(() => row("ManyChildren"), "ManyChildren in the tree");
  folder.click();
  folder.focus();
  // The window takes the keyboard; the folder's row holds the focus within it.
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus() && focusedName() === "ManyChildren", "the keyboard on ManyChildren");

  press("Right");
  await ui.waitFor(() => row("ManyChildren") && row("ManyChildren").getAttribute("aria-expanded") === "true" &&
    !row("ManyChildren").getAttribute("aria-busy") && row("Child00000"), "ManyChildren to open");
  if (focusedName() !== "ManyChildren") throw new Error(`the focus is on "${focusedName()}" after opening, not on ManyChildren`);

  press("Left");
  await ui.waitFor(() => row("ManyChildren").getAttribute("aria-expanded") === "false", "ManyChildren to close");
  if (focusedName() !== "ManyChildren") throw new Error(`the focus is on "${focusedName()}" after closing, not on ManyChildren`);

  // The next key still reaches the tree.
  const below = row("ManyChildren").nextElementSibling;
  const next = below && below.getAttribute("aria-label");
  press("Down");
  await ui.waitFor(() => focusedName() === next, `Down to reach ${next}`);
  return `ManyChildren opened and closed with the keyboard, the focus kept; Down reached ${next}`;
});
