// A tooltip shows as the desktop's do: with the real pointer resting on a button it opens after
// the platform's delay (GTK's gtk-tooltip-timeout, 500 ms), not at once, and it goes when the
// pointer leaves; twice over, as a user comes back to a button. The runner moves the pointer,
// as a hand moves it.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.connect(url);
  const name = "Tree view settings";
  await ui.find("button", name);
  const button = () => ui.all("button", name)[0];
  const tooltip = () => Array.from(document.querySelectorAll('[role="tooltip"]')).find((element) => ui.text(element) === name);
  const tree = document.querySelector(".xq-tree").getBoundingClientRect();
  // A resting place on nothing that has a tooltip: the empty part of the tree below its rows.
  const away = { x: Math.round(tree.left + 20), y: Math.round(tree.bottom - 20) };
  // Where the page last saw the pointer; a move is done once the page has seen it there.
  let pointer = { x: -1, y: -1 };
  document.addEventListener("mousemove", (event) => {
    pointer = { x: event.clientX, y: event.clientY };
  }, true);
  const moveTo = async ({ x, y }, what) => {
    ui.request(`pointer-${x}-${y}`);
    await ui.waitFor(() => Math.abs(pointer.x - x) <= 1 && Math.abs(pointer.y - y) <= 1, what);
  };
  // When the pointer reached the button, and whether its tooltip showed already then.
  let arrival;
  document.addEventListener("mouseover", (event) => {
    if (arrival || !(event.target instanceof Element) || event.target.closest("button") !== button()) return;
    arrival = { at: performance.now(), tooltip: !!tooltip() };
  }, true);

  const report = [];
  for (let round = 1; round <= 2; round += 1) {
    if (round === 1) await moveTo(away, "the pointer away from the button");
    await ui.waitFor(() => !button().matches(":hover") && !tooltip(), `no tooltip before round ${round}`);
    arrival = undefined;
    const box = button().getBoundingClientRect();
    await moveTo({ x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) }, `the pointer on the button in round ${round}`);
    await ui.waitFor(() => arrival, `the pointer over the button in round ${round}`);
    if (arrival.tooltip) throw new Error(`round ${round}: the tooltip showed as the pointer arrived`);
    const shown = await ui.waitFor(tooltip, `the "${name}" tooltip in round ${round}`);
    const after = Math.round(performance.now() - arrival.at);
    // A timer never fires early: a tooltip sooner than its delay was opened by something else.
    if (after < 450) throw new Error(`round ${round}: the tooltip showed ${after} ms after the pointer arrived`);
    if (!shown.getBoundingClientRect().width) throw new Error(`round ${round}: the tooltip is not drawn`);
    await moveTo(away, `the pointer away from the button in round ${round}`);
    await ui.waitFor(() => !tooltip(), `the tooltip to go once the pointer left in round ${round}`);
    report.push(`${after} ms`);
  }
  return `the tooltip opened after ${report.join(" and ")} and went when the pointer left`;
});
