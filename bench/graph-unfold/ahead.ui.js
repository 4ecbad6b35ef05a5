// The page half of the made-ahead mode of the graph-unfold benchmark (graph_unfold.py --ahead):
// in the real program against the simulation server, the page is left to itself after the
// connection while it makes the panes not shown yet, the Graph pane among them, and lays them
// out. Printed is the page's longest task and the tasks over 100 ms from the Graph pane's
// making until a second after its first cards are in the page, or until the next pane is made
// if that comes sooner (its making is not the Graph pane's): a 4 ms timer that comes late by
// that much shows how long the page's thread was busy, as a user feels it.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  ui.request("resize-1180-760");
  await ui.waitFor(() => window.innerWidth === 1180 && window.innerHeight === 760, "the window at 1180 × 760", 10000);

  // Live lists, cheap enough to read at every tick of the timer.
  const panes = document.getElementsByClassName("xq-graph-pane");
  const cards = document.getElementsByClassName("xq-graph-card");
  const kept = document.getElementsByClassName("xq-kept-pane");
  let made;
  let keptThen;
  let drawn;
  let next;
  const tasks = [];
  let last = performance.now();
  const timer = setInterval(() => {
    // Each tick's lateness is counted from the tick before, where the late task began.
    const now = performance.now();
    const start = last;
    tasks.push([start, now - start - 4]);
    last = now;
    if (made === undefined && panes.length > 0) {
      made = start;
      keptThen = kept.length;
    }
    if (drawn === undefined && cards.length > 0) drawn = start;
    if (next === undefined && made !== undefined && kept.length > keptThen) next = start;
  }, 4);

  await ui.connect(url);
  await ui.waitFor(() => drawn !== undefined, "the first cards of the Graph pane made ahead", 120000);
  await ui.sleep(1000);
  clearInterval(timer);
  const end = Math.min(drawn + 1000, next ?? Infinity);
  const watched = tasks.filter(([start]) => start >= made && start < end).map(([, late]) => late);
  const longest = Math.round(Math.max(0, ...watched));
  const over = watched.filter((ms) => ms > 100).length;
  return `GRAPH_AHEAD longest=${longest} over=${over} cards=${cards.length} kept=${kept.length}`;
});
