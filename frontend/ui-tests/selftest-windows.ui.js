// The page side of the "windows" self-test: the native driver evaluates lib.js, this
// file and one step of it in a page on every poll, and reads the step's answer at once:
// "waiting" to be asked again, "passed", a text beginning with "ERROR:", or a request to the
// native side. A multi-step check keeps its stage in a page global.
window.xqSelfTestPages = Object.assign(window.xqSelfTestPages || {}, (() => {
  const ui = window.xqUi;
  return {
  // The first group's main window: its connection button shows the retry.
  retryButton() {
    const button = Array.from(document.querySelectorAll("button")).find((b) => ui.shown(b) && ui.text(b) === "Automatic Retry");
    if (!button) return "waiting";
    const box = button.getBoundingClientRect();
    if (Math.abs(box.width - 120) > 0.5 || Math.abs(box.height - 28) > 0.5) return "connection-button-size";
    const style = getComputedStyle(button);
    const left = parseFloat(style.paddingLeft);
    const right = parseFloat(style.paddingRight);
    if (!(left >= 10) || !(right >= 10)) return "connection-button-padding";
    const label = button.querySelector(".xq-connection-button-label");
    const icon = button.querySelector(".MuiButton-endIcon") || button.querySelector("svg");
    if (!label || !icon) return "connection-button-overflow";
    const l = label.getBoundingClientRect();
    const i = icon.getBoundingClientRect();
    if (l.left < box.left + left - 0.5 || i.right > box.right - right + 0.5 || l.right > i.left + 0.5 || l.height > box.height + 0.5)
      return "connection-button-overflow";
    const centre = ui.centre(button);
    if (Math.abs(ui.centre(label) - centre) > 0.5 || Math.abs(ui.centre(icon) - centre) > 0.5) return "connection-button-not-centered";
    return "retrying";
  },
  // The second group's main window: untouched by the first group's connection, and its layout.
  secondWindow() {
    const byText = (name) => Array.from(document.querySelectorAll("button")).find((b) => ui.shown(b) && ui.text(b) === name) || null;
    const connect = byText("Connect");
    const connection = byText("Connection");
    const tools = Array.from(document.querySelectorAll("button")).find((b) => ui.label(b) === "Tools");
    if (!connect || !connection || !tools) return "changed";
    if (byText("Simulation Server") || byText("Export")) return "tools-actions-still-in-tab-bar";
    const attributes = ui.region("Node attributes");
    if (Array.from(document.querySelectorAll(".xq-attribute-line")).some(ui.shown) || (attributes && ui.shown(attributes)))
      return "disconnected-attributes-not-empty";
    const height = (e) => e.getBoundingClientRect().height;
    const treeRow = Array.from(document.querySelectorAll(".xq-tree-row")).find(ui.shown);
    const tableRows = Array.from(document.querySelectorAll('[role="grid"] [role="row"][data-rowindex]')).filter(ui.shown);
    const headers = Array.from(document.querySelectorAll('[role="grid"] [role="columnheader"]')).filter(ui.shown);
    if (!treeRow || Math.abs(height(treeRow) - 28) > 0.5 || tableRows.some((r) => Math.abs(height(r) - height(treeRow)) > 0.5) ||
        headers.some((h) => Math.abs(height(h) - 32) > 0.5))
      return "table-density-does-not-match-tree";
    const label = connect.querySelector(".xq-connection-button-label");
    const icon = connect.querySelector(".MuiButton-endIcon") || connect.querySelector("svg");
    const centre = ui.centre(connection);
    if (!label || !icon || Math.abs(ui.centre(label) - centre) > 0.5 || Math.abs(ui.centre(icon) - centre) > 0.5 ||
        getComputedStyle(label).lineHeight !== getComputedStyle(connection).lineHeight)
      return "connection-button-differs-from-settings";
    return "independent";
  },
  };
})());
