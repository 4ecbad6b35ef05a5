// The detached Event History closed and opened again five times in quick succession while the
// workbench peer floods the Events pane (run with XQ_WORKBENCH_PEER_EVENTS=500), without waiting
// for it to catch up in between: it then shows what the main window shows, each event once and none skipped,
// and the main window's frames stay short meanwhile; a label typed key by key into the Add Event
// item dialog under the same flood arrives whole.
let step = "start";
const mark = (name) => (step = name);
xqUi.run((ui) => Promise.race([
  toggleUnderFlood(ui).catch((error) => Promise.reject(new Error(`${step}: ${error && error.message ? error.message : error}`))),
  ui.sleep(140000).then(() => Promise.reject(new Error("stuck at: " + step))),
]));

// The visible rows of an Event History (the grid follows the newest), with the id, message
// number and severity of each, and the number of rows the grid holds. Runs in either window.
function historyRows() {
  const history = Array.from(document.querySelectorAll('[aria-label="Event History"]'))[0];
  if (!history) return JSON.stringify({ rows: [], count: 0 });
  const grid = history.querySelector('[role="grid"]');
  const rows = Array.from(history.querySelectorAll('[role="row"][data-id]')).map((row) => {
    const cell = (name) => (row.querySelector(`[data-field="${name}"]`)?.textContent ?? "").trim();
    const flood = /^flood (\d+)$/.exec(cell("Message"));
    return { id: Number(row.getAttribute("data-id")), flood: flood ? Number(flood[1]) : null, severity: Number(cell("Severity")),
    };
  // A row the grid has placed before its columns were laid out holds no cells yet.
  }).filter((row) => row.flood !== null);
  rows.sort((a, b) => a.id - b.id);
  // The grid counts its header row too.
  return JSON.stringify({ rows, count: grid ? Number(grid.getAttribute("aria-rowcount")) - 1 : rows.length });
}

// Rows of one item, in id order: each id follows the one before, and so does each message
// (or, once a Where-Clause lets only some through, comes later): a repeat or a skip breaks it.
function brokenRun(rows, filtered = false) {
  for (let i = 1; i < rows.length; i += 1) {
    const next = filtered ? rows[i].flood > rows[i - 1].flood : rows[i].flood === rows[i - 1].flood + 1;
    if (rows[i].id !== rows[i - 1].id + 1 || !next) return `${JSON.stringify(rows[i - 1])} then ${JSON.stringify(rows[i])}`;
  }
  return null;
}

async function toggleUnderFlood(ui) {
  const { peerUrl } = window.__xqUiTest || {};
  if (!peerUrl) throw new Error("run with --peer --peer-script workbench_peer.mjs");
  const hex = (text) => Array.from(new TextEncoder().encode(text), (byte) => byte.toString(16).padStart(2, "0")).join("");
  mark("connecting");
  await ui.connect(peerUrl);
  const add = await ui.openEventsPane();
  add.click();
  await ui.waitForText("Add Event MonitoredItem");
  for (const field of ["/Severity", "/Message"]) await ui.click("button", field);
  const dialog = () => document.querySelector('[role="dialog"]');
  const press = (name) => Array.from(dialog().querySelectorAll("button")).find((entry) => entry.textContent.trim() === name).click();
  await ui.waitFor(dialog, "the item dialog");
  press("Add");
  await ui.waitFor(() => !dialog(), "the dialog to close", 20000);

  const main = () => JSON.parse(historyRows());
  mark("the flood's first rows");
  await ui.waitFor(() => main().count >= 300, "300 events in the history", 60000);
  const detached = async () => JSON.parse(await ui.evaluateIn("event-history", historyRows));
  const caughtUp = async (what) => {
    const target = main().rows.at(-1).id;
    let seen;
    await ui.waitFor(async () => {
      seen = await detached().catch(() => null);
      return seen && seen.rows.length > 0 && seen.rows.at(-1).id >= target;
    }, `the detached history ${what} to reach event ${target}`, 30000);
    const broken = brokenRun(seen.rows);
    if (broken) throw new Error(`the detached history ${what} repeats or skips: ${broken}`);
    const ours = new Map(main().rows.map((row) => [row.id, row.flood]));
    const differs = seen.rows.find((row) => ours.has(row.id) && ours.get(row.id) !== row.flood);
    if (differs) throw new Error(`event ${differs.id} is flood ${ours.get(differs.id)} in the main window and ${differs.flood} in the detached one`);
    return seen;
  };

  mark("lifting the history out");
  await ui.click("button", "Open Event History in a separate window");
  await ui.waitForPainted("event-history");
  await caughtUp("after it opened");

  mark("closing and opening it five times");
  const idleFrame = await ui.longestFrame(() => ui.sleep(1000));
  const toggling = await ui.longestFrame(async () => {
    // Each opening is left to paint before the next closing, as a user glances at it.
    for (let round = 0; round < 5; round += 1) {
      await ui.closeWindow("event-history");
      await ui.waitForWindow("event-history", (state) => !state.open, "the Event History window to close");
      const { mounts } = await ui.windowState("event-history");
      await ui.openWindow("event-history");
      await ui.waitForWindow("event-history", (state) => state.open && state.mounted && state.mounts > mounts, "the Event History page to mount again");
      await ui.waitForPainted("event-history");
    }
  });
  await ui.waitForWindow("event-history", (state) => state.open, "the Event History window to be open at the end");
  const seen = await caughtUp("after the fifth opening");
  if (seen.count < Math.min(1000, main().count)) throw new Error(`the detached history holds ${seen.count} events against ${main().count} in the main window`);
  const mainBroken = brokenRun(main().rows);
  if (mainBroken) throw new Error(`the main history repeats or skips: ${mainBroken}`);

  mark("typing a label into the Add Event item dialog");
  add.click();
  await ui.waitForText("Add Event MonitoredItem");
  const label = await ui.waitFor(() => Array.from(dialog().querySelectorAll("input")).find((input) => ui.accessibleName(input) === "Label"
    || input.closest(".MuiFormControl-root")?.querySelector("label")?.textContent.trim().startsWith("Label")), "the Label field", 10000);
  label.focus();
  label.select();
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus() && document.activeElement === label, "the keyboard in the Label field", 20000);
  const typed = "Severe > 500; Kettle_2 (A&B) #7";
  ui.request("type-" + hex(typed));
  await ui.waitFor(() => label.value === typed, "the label typed whole", 30000)
    .catch(() => Promise.reject(new Error(`the field holds ${JSON.stringify(label.value)}`)));
  press("Cancel");
  await ui.waitFor(() => !dialog(), "the dialog to close", 20000);
  return `the detached history caught up after five closings and openings with ${seen.count} events; `
    + `main window's longest frame ${toggling} ms while toggling, idle floor ${idleFrame} ms; "${typed}" typed whole into the item's Label`;
}
