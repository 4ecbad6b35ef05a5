// The Event History's buffer raised by typing a larger number with the real keyboard while the
// workbench peer's events arrive (run with XQ_WORKBENCH_PEER_EVENTS=200): the events already
// kept stay while the digits are typed; Enter applies the new limit, and the history then grows
// past the old one.
xqUi.run(async (ui) => {
  const { peerUrl } = window.__xqUiTest || {};
  if (!peerUrl) throw new Error("run with --peer --peer-script workbench_peer.mjs");
  const hex = (text) => Array.from(new TextEncoder().encode(text), (byte) => byte.toString(16).padStart(2, "0")).join("");
  await ui.connect(peerUrl);
  const add = await ui.openEventsPane();
  add.click();
  await ui.waitForText("Add Event MonitoredItem");
  for (const field of ["/Time", "/Message"]) await ui.click("button", field);
  const dialog = await ui.waitFor(() => document.querySelector('[role="dialog"]'), "the item dialog");
  Array.from(dialog.querySelectorAll("button")).find((entry) => entry.textContent.trim() === "Add").click();
  await ui.waitFor(() => !document.querySelector('[role="dialog"]'), "the dialog to close", 20000);

  const history = await ui.find("region", "Event History");
  // The pager reads "first–last of count" once the history holds more than a page.
  const kept = () => {
    const pager = history.querySelector(".MuiTablePagination-displayedRows")?.textContent ?? "";
    const count = /of ([\d,]+)/.exec(pager);
    return count ? Number(count[1].replace(/,/g, "")) : history.querySelectorAll('[role="row"][data-id]').length;
  };
  const evicted = () => Number(/([\d,]+) events evicted or lost/.exec(history.textContent)?.[1]?.replace(/,/g, "") ?? 0);
  await ui.waitFor(() => kept() >= 300, "300 events in the history", 60000);

  const field = await ui.find("textbox", "History buffer");
  field.focus();
  field.select();
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus() && document.activeElement === field, "the keyboard in the History buffer field", 20000);
  const before = kept();
  const evictedBefore = evicted();
  // The events go on arriving while the digits and then Enter come, so the history may fill up
  // to the old limit and evict at it meanwhile, as it should; the later a loaded machine brings
  // the keys, the likelier. The evicted count also holds the events lost on their way to the
  // page, which a stalled main loop makes, so it tells nothing here. A limit taken from the
  // digits typed so far (5, 50) cuts the 300 and more kept, and one applied short of 5000
  // cuts or holds the history at it: the history never shrinks, and it grows past the old
  // limit once Enter is in.
  const oldLimit = 1000;
  let most = before;
  let last = { kept: before, evicted: evictedBefore };
  let lost = "";
  const watch = () => {
    // Between the grid's renders the pager may be missing for a moment: no count then.
    if (!history.querySelector(".MuiTablePagination-displayedRows")) return;
    const now = { kept: kept(), evicted: evicted() };
    if (!lost && now.kept < most) lost = `the history went from ${most} events to ${now.kept}`;
    most = Math.max(most, now.kept);
    last = now;
  };
  const watching = setInterval(watch, 10);
  try {
    ui.request("type-" + hex("5000"));
    await ui.waitFor(() => field.value === "5000", "5000 typed into the History buffer field", 20000);
    await ui.sleep(500);
    watch();
    const detail = `${before} events kept and ${evictedBefore} evicted before typing 5000, ${last.kept} kept and ${last.evicted} evicted after`;
    if (lost) throw new Error(`raising the buffer lost events (${lost}): ${detail}`);
    ui.request("key-" + hex("Return"));
    await ui.waitFor(() => lost || kept() > oldLimit, "the history to grow past the old limit of 1000", 60000);
    watch();
    if (lost) throw new Error(`raising the buffer lost events (${lost}): ${detail}`);
    return `${detail}; past 1000 after Enter`;
  } finally {
    clearInterval(watching);
  }
});
