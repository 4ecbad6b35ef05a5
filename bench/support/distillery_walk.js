// The walk below DistillingSystem that the page benchmarks' scenes share, where the simulation's
// values move: its objects opened one after another, then the variables in the tree dropped on
// a target once each, the tree scrolled on as it goes (it draws only the rows in view). The
// benchmarks write this file before their scene's script.
const distilleryWalk = (() => {
  const classOf = (item) => Number(item.querySelector(".xq-tree-icon")?.getAttribute("data-class"));
  const variables = (ui) => ui.all("treeitem").filter((item) => classOf(item) === 2);
  const frames = (count) =>
    new Promise((resolve) => {
      const step = () => (count-- <= 0 ? resolve() : requestAnimationFrame(step));
      requestAnimationFrame(step);
    });
  const keyOf = (ui, item) => item.title + "|" + ui.accessibleName(item);

  // Opens DistillingSystem and the objects below it, one at a time, until the tree shows
  // `wanted` variables or none is left closed.
  async function open(ui, wanted) {
    await ui.expand("DistillingSystem");
    for (let pass = 0; pass < 40 && variables(ui).length < wanted; pass += 1) {
      const rows = ui.all("treeitem");
      const top = rows.findIndex((item) => ui.accessibleName(item) === "DistillingSystem");
      const level = Number(rows[top]?.getAttribute("aria-level"));
      const after = rows.slice(top + 1);
      const end = after.findIndex((item) => Number(item.getAttribute("aria-level")) <= level);
      const closed = (end < 0 ? after : after.slice(0, end)).find((item) => classOf(item) === 1 && item.getAttribute("aria-expanded") === "false");
      if (!closed) break;
      await ui.expand(ui.accessibleName(closed)).catch(() => undefined);
    }
  }

  // Drops each variable of the tree on `target()` once, up to `wanted`; resolves with how many.
  async function drop(ui, target, wanted) {
    let box = ui.all("treeitem")[0];
    while (box && box.scrollHeight <= box.clientHeight + 1) box = box.parentElement;
    const done = new Set();
    if (box) box.scrollTop = 0;
    for (let turn = 0; turn < 200 && done.size < wanted; turn += 1) {
      await frames(2);
      for (const item of variables(ui)) {
        if (done.size >= wanted) break;
        if (done.has(keyOf(ui, item))) continue;
        done.add(keyOf(ui, item));
        if (item.isConnected) await ui.dragAndDrop(item, target());
      }
      if (!box || box.scrollTop + box.clientHeight >= box.scrollHeight - 1) break;
      box.scrollTop += box.clientHeight / 2;
    }
    return done.size;
  }

  return { open, drop, frames };
})();
