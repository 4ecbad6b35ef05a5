// The detached Event History closed and opened again five times in quick succession while the
// workbench peer floods the Events pane (run with XQ_WORKBENCH_PEER_EVENTS=500), without waiting
// for it to catch up in between: it then shows what the main window shows, each event once and none skipped,
// and the main window's frames stay short meanwhile; a label typed key by key into the Add Event
// item dialog under the same flood arrives whole.
const mark = (name) => xqUi.step(name);
xqUi.run((ui) => toggleUnderFlood(ui));

async function toggleUnderFlood(ui) {
  mark("connecting");
  const { add, dialog, press } = await ui.startEventFlood();

  const main = () => JSON.parse(ui.eventHistoryRows());
  mark("the flood's first rows");
  await ui.waitFor(() => main().count >= 300, "300 events in the history");
  const caughtUp = (what) => ui.detachedEventsCaughtUp(what, { timeout: 30000 });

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
  const mainBroken = ui.brokenEventRun(main().rows);
  if (mainBroken) throw new Error(`the main history repeats or skips: ${mainBroken}`);

  mark("typing a label into the Add Event item dialog");
  add.click();
  await ui.waitForText("Add Event MonitoredItem");
  const label = await ui.waitFor(() => Array.from(dialog().querySelectorAll("input")).find((input) => ui.accessibleName(input) === "Label"
    || input.closest(".MuiFormControl-root")?.querySelector("label")?.textContent.trim().startsWith("Label")), "the Label field");
  label.focus();
  label.select();
  ui.request("type-");
  await ui.waitFor(() => document.hasFocus() && document.activeElement === label, "the keyboard in the Label field");
  const typed = "Severe > 500; Kettle_2 (A&B) #7";
  await ui.typeWhole(label, typed, "the Label field");
  press("Cancel");
  await ui.waitFor(() => !dialog(), "the dialog to close");
  return `the detached history caught up after five closings and openings with ${seen.count} events; `
    + `main window's longest frame ${toggling} ms while toggling, idle floor ${idleFrame} ms; "${typed}" typed whole into the item's Label`;
}
