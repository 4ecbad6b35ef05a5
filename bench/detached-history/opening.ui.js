// The detached Event History opened four times while the workbench peer sends events (run with
// XQ_WORKBENCH_PEER_EVENTS), each opening a fresh page that makes its grid. As soon as the
// window's page answers, a recorder goes into it: the page's tasks over 16 ms (a 4 ms timer that
// comes late by that much) and the moments its table's grid, the hidden grid beside it that
// brings the pager's style rules, and the table's first rows came into the document. Prints for
// each opening the task each of the three came in (0: a task under 16 ms), the longest task from
// the recorder's start until a second after the rows, and, as the floor of the same run, the
// longest task over the second after that while the events go on.
// Given when the window was asked to open (Date.now()), it goes only into a page begun since.
const recorder = (_ui, asked) => {
  if (!window.xqEventWorkspace || performance.timeOrigin < asked) return "";
  if (window.__xqGridDraw) return "again";
  const record = { gaps: [], late: !!document.querySelector(".MuiDataGrid-root"), start: performance.now() };
  window.__xqGridDraw = record;
  let tick = performance.now();
  setInterval(() => {
    const now = performance.now();
    if (now - tick > 16) record.gaps.push([tick, now - tick]);
    tick = now;
  }, 4);
  new MutationObserver(() => {
    const now = performance.now();
    for (const root of document.querySelectorAll(".MuiDataGrid-root")) {
      if (root.closest('[aria-hidden="true"]')) record.pager ??= now;
      else {
        record.grid ??= now;
        if (record.rows === undefined && root.querySelector('[role="row"][data-id]')) record.rows = now;
      }
    }
  }).observe(document.documentElement, { childList: true, subtree: true });
  return record.late ? "late" : "ok";
};

const figures = () => {
  const record = window.__xqGridDraw;
  if (!record || record.rows === undefined) return "";
  const now = performance.now();
  if (now < record.rows + 2000) return "";
  const taskAt = (at) => {
    if (at === undefined) return -1;
    const gap = record.gaps.find(([start, length]) => start <= at && at <= start + length);
    return gap ? Math.round(gap[1]) : 0;
  };
  const longestWithin = (from, to) => Math.round(Math.max(0, ...record.gaps.filter(([start, length]) => start + length >= from && start <= to).map(([, length]) => length)));
  return JSON.stringify({
    late: record.late,
    grid: taskAt(record.grid),
    pager: taskAt(record.pager),
    rows: taskAt(record.rows),
    longest: longestWithin(record.start, record.rows + 1000),
    floor: longestWithin(record.rows + 1000, record.rows + 2000),
  });
};

xqUi.run(async (ui) => {
  await ui.startEventFlood();
  await ui.waitFor(() => JSON.parse(ui.eventHistoryRows()).count >= 300, "300 events in the history", 60000);
  const openings = [];
  for (let round = 0; round < 4; round += 1) {
    const asked = Date.now();
    if (round === 0) await ui.click("button", "Open Event History in a separate window");
    else await ui.openWindow("event-history");
    // The recorder is asked in again until the page begun since the window was asked to open
    // has painted and holds it: until then the window may still answer from the page before.
    const painted = () => ui.evaluateIn("event-history", () => String(performance.getEntriesByName("xq-fonts-ready").length > 0))
      .then((answer) => answer === "true", () => false);
    await ui.waitFor(async () => {
      const answer = await ui.evaluateIn("event-history", recorder, { args: [asked] }).catch(() => "");
      return answer === "again" && (await painted());
    }, "the detached window's painted page with the recorder", 60000);
    let figure;
    await ui.waitFor(async () => {
      figure = await ui.evaluateIn("event-history", figures).catch(() => "");
      return figure !== "";
    }, "the detached table's rows", 60000);
    openings.push(JSON.parse(figure));
    await ui.closeWindow("event-history");
    await ui.waitForWindow("event-history", (state) => !state.open, "the Event History window to close");
  }
  const timely = openings.filter((opening) => !opening.late);
  if (timely.length === 0) throw new Error("the recorder came after the grid at every opening");
  const list = (name) => timely.map((opening) => opening[name]).join("/");
  return `openings ${timely.length}; grid task ${list("grid")} ms; pager grid task ${list("pager")} ms; rows task ${list("rows")} ms; `
    + `longest ${list("longest")} ms; floor ${list("floor")} ms`;
});
