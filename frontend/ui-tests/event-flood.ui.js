// The Events pane under a flood of the workbench peer's events (run with
// XQ_WORKBENCH_PEER_EVENTS=500): the detached Event History shows the same events as the main
// window, each once and none skipped; while it is closed, a Where-Clause typed with the real
// keyboard into the item's Modify dialog arrives whole and, once applied, lets only the severe
// events through; opened again during the flood, the window catches up with the main window's
// history without a gap or a repeat. The peer then falls silent (SIGSTOP) and answers again
// with its held-back events at once: the silence is said, and the backlog is shown in both
// windows in order, the history kept to its buffer. The longest frames of both windows are
// printed.
// A failure, and the program's limit on a script, name the step the script was in.
const mark = (name) => xqUi.step(name);
xqUi.run((ui) => eventFlood(ui));

async function eventFlood(ui) {
  mark("connecting");
  const { dialog, press } = await ui.startEventFlood();

  const main = () => JSON.parse(ui.eventHistoryRows());
  mark("the flood's first rows");
  await ui.waitFor(() => main().count >= 300, "300 events in the history");
  const mainBroken = ui.brokenEventRun(main().rows);
  if (mainBroken) throw new Error(`the main history repeats or skips: ${mainBroken}`);

  // The detached window holds what the main window held a moment ago: its newest row reaches
  // the main window's newest of now, and its rows run on without a repeat or a skip.
  let filtered = false;
  const caughtUp = (what) => ui.detachedEventsCaughtUp(what, { filtered });

  mark("lifting the history out");
  let frames = [];
  await ui.click("button", "Open Event History in a separate window");
  await ui.waitForPainted("event-history");
  frames.push(await ui.longestFrame(() => caughtUp("after it opened")));

  mark("closing the detached history");
  await ui.closeWindow("event-history");
  await ui.waitForWindow("event-history", (state) => !state.open, "the Event History window to close");
  const closedAt = main().rows.at(-1).id;
  await ui.waitFor(() => main().rows.at(-1).id > closedAt + 500, "500 events while the window is closed");
  filtered = true;
  mark("typing a Where-Clause during the flood");
  const itemRow = await ui.waitFor(() => ui.all("region", "Event MonitoredItems")[0]?.querySelector('[role="row"][data-id]'), "the item's row");
  itemRow.querySelector('[role="gridcell"]').click();
  await ui.waitFor(() => !ui.all("button", "Modify event monitored item")[0]?.disabled, "Modify to be enabled");
  await ui.click("button", "Modify event monitored item");
  await ui.waitForText("Modify Event MonitoredItem");
  await ui.click("button", "Query");
  const expression = await ui.find("textbox", "Expression");
  expression.focus();
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus() && document.activeElement === expression, "the keyboard in the Expression field");
  const query = "/Severity GREATERTHAN 500";
  await ui.typeWhole(expression, query, "the Expression field");
  // The check of a text typed before the last key may still be shown until the last text's
  // own check answers; the last text must then be accepted.
  await ui.waitFor(() => !/Validating Where-Clause|Invalid Where-Clause/.test(dialog()?.textContent ?? ""), "the whole query to be accepted", ui.hangTimeout)
    .catch(() => Promise.reject(new Error("the typed query was refused: " + dialog()?.textContent)));
  const pressedAt = main().rows.at(-1).id;
  frames.push(await ui.longestFrame(async () => {
    press("Modify");
    await ui.waitFor(() => !dialog(), "the Modify dialog to close");
  }));
  // The events raised before the server took the Where-Clause still come unfiltered, as many
  // as were on their way: the first row whose event does not follow the one of the row before
  // is where the filter began, and every event from there on must be a severe one.
  mark("the severe events after the change");
  const fromTheFilter = () => {
    const rows = main().rows.filter((row) => row.id > pressedAt);
    const begins = rows.findIndex((row, i) => i > 0 && row.id === rows[i - 1].id + 1 && row.flood !== rows[i - 1].flood + 1);
    return begins < 0 ? [] : rows.slice(begins);
  };
  await ui.waitFor(() => fromTheFilter().length >= 5, "5 events after the first one the Where-Clause left out");
  const mild = fromTheFilter().filter((row) => !(row.severity > 500));
  if (mild.length > 0) throw new Error(`the Where-Clause let through ${JSON.stringify(mild.slice(0, 3))}`);
  mark("opening the detached history again");
  let reopened;
  frames.push(await ui.longestFrame(async () => {
    await ui.openWindow("event-history");
    await ui.waitForPainted("event-history");
    reopened = await caughtUp("opened again");
  }));
  if (reopened.count < Math.min(1000, main().count)) {
    throw new Error(`the detached history holds ${reopened.count} events against ${main().count} in the main window`);
  }
  // The detached window times its own frames over 3 s of the flood and keeps the figure.
  await ui.evaluateIn("event-history", () => {
    let last = performance.now();
    let longest = 0;
    const end = last + 3000;
    const tick = (now) => {
      longest = Math.max(longest, now - last);
      last = now;
      if (now < end) requestAnimationFrame(tick);
      else window.__xqLongestFrame = Math.round(longest);
    };
    requestAnimationFrame(tick);
    return "";
  });
  const detachedFrame = await ui.waitFor(async () => {
    const figure = await ui.evaluateIn("event-history", () => String(window.__xqLongestFrame ?? ""));
    return figure !== "" && figure;
  }, "the detached window's frames");

  // The peer falls silent, then answers again with the events it held back all at once: the
  // window says the server is silent meanwhile; the backlog then comes in whole, the oldest
  // rows are evicted and counted, and both windows go on without a repeat or a skip.
  mark("the peer falling silent");
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const evicted = () => Number(/([\d,]+) events evicted or lost/.exec(document.body.textContent)?.[1]?.replace(/,/g, "") ?? 0);
  ui.request("peer-stop");
  await ui.waitFor(() => /^The server has not answered for \d+ s$/.test(note()), "the silent-server note");
  const silentAt = main().rows.at(-1).id;
  const evictedBefore = evicted();
  mark("the backlog after the silence");
  frames.push(await ui.longestFrame(async () => {
    ui.request("peer-continue");
    await ui.waitFor(() => note() === "" && main().rows.at(-1).id > silentAt + 500, "the held-back events");
  }));
  const broken = ui.brokenEventRun(main().rows, true);
  if (broken) throw new Error(`the main history repeats or skips after the silence: ${broken}`);
  if (main().count > 1000) throw new Error(`the history holds ${main().count} events, over its buffer of 1000`);
  if (evicted() <= evictedBefore) throw new Error("the backlog evicted no event");
  await caughtUp("after the silence");
  return `${reopened.count} events in the reopened window; main window's longest frames ${frames.join(", ")} ms (lifting out, applying the Where-Clause, opening again, the backlog after a silence), the detached window's ${detachedFrame} ms`;
}
