// The page's tasks from the main window's mount through its first connection to the first
// table with a pager, run with --peer (the UI peer). A recorder goes in as soon as the script
// runs: the page's tasks over 16 ms (a 4 ms timer that comes late by that much), the moments
// the first table's grid and the first pager came into the document (the unseen one that
// brings the pager's style rules), and when that pager left again. Prints the task each came
// in (0: one under 16 ms), the longest task at start-up (from the recorder's start until a
// second after the unseen pager left), the longest task of the first connection (from the click
// on Connect until a second and a half after the tree shows the peer's folder), the task that
// drew the References table's first pager (the folder ManyChildren, 20,000 references) and the
// style rules that draw added, and, as the floor of the same run, the longest task of a second
// of idling after start-up.
const record = { gaps: [], start: performance.now(), late: !!document.querySelector(".MuiDataGrid-root, .MuiTablePagination-root") };
let tick = performance.now();
setInterval(() => {
  const now = performance.now();
  if (now - tick > 16) record.gaps.push([tick, now - tick]);
  tick = now;
}, 4);
const seen = (selector) => [...document.querySelectorAll(selector)];
const unseen = (element) => element.closest('[aria-hidden="true"]') !== null;
new MutationObserver(() => {
  const now = performance.now();
  if (record.grid === undefined && seen(".MuiDataGrid-root").some((root) => !unseen(root))) record.grid = now;
  const pagers = seen(".MuiTablePagination-root");
  if (record.pager === undefined && pagers.length) record.pager = now;
  if (record.pager !== undefined && record.pagerGone === undefined && pagers.length === 0) record.pagerGone = now;
  if (record.shownPager === undefined && pagers.some((pager) => !unseen(pager))) record.shownPager = now;
}).observe(document.documentElement, { childList: true, subtree: true });

const taskAt = (at) => {
  if (at === undefined) return -1;
  const gap = record.gaps.find(([start, length]) => start <= at && at <= start + length);
  return gap ? Math.round(gap[1]) : 0;
};
const longestWithin = (from, to) =>
  Math.round(Math.max(0, ...record.gaps.filter(([start, length]) => start + length >= from && start <= to).map(([, length]) => length)));
const styleRules = () => [...document.styleSheets].reduce((count, sheet) => count + sheet.cssRules.length, 0);
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));

xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.peerUrl;
  if (!url) throw new Error("run with --peer");
  if (record.late) throw new Error("the recorder came after the first grid");
  await ui.waitFor(() => record.pagerGone !== undefined, "the unseen pager to come and go", 60000);
  await ui.sleep(1000);
  const startup = longestWithin(record.start, performance.now());
  const floorFrom = performance.now();
  await ui.sleep(1000);
  const floor = longestWithin(floorFrom, performance.now());

  const clicked = await ui.connect(url, { endpoint: /^None/ });
  const row = (name) => ui.all("treeitem", name)[0];
  await ui.waitFor(() => row("UiPeer"), "UiPeer in the tree", 30000);
  await ui.sleep(1500);
  const connection = longestWithin(clicked, performance.now());

  await ui.expand("UiPeer");
  const folder = await ui.waitFor(() => row("ManyChildren"), "ManyChildren in the tree", 30000);
  await ui.sleep(1000);
  const rulesBefore = styleRules();
  folder.click();
  await ui.waitFor(() => record.shownPager !== undefined, "the References table's pager", 60000);
  await nextFrame();
  await nextFrame();
  const rulesAdded = styleRules() - rulesBefore;
  await ui.sleep(500);
  return `grid task ${taskAt(record.grid)} ms; unseen pager task ${taskAt(record.pager)} ms; left in ${taskAt(record.pagerGone)} ms; ` +
    `start-up longest ${startup} ms; floor ${floor} ms; first connection longest ${connection} ms; ` +
    `first shown pager task ${taskAt(record.shownPager)} ms, ${rulesAdded} style rules added`;
});
