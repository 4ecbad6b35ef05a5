// The main panes kept while another shows: resizing the window leaves a hidden pane at the size
// it was shown at (it is not laid out again in every frame of the resize), and a pane shown
// after the resize fills the detail section at its new size, as does the shown one throughout.
xqUi.run(async (ui) => {
  const { peerUrl: url } = window.__xqUiTest || {};
  await ui.connect(url, { endpoint: /^None/ });
  const section = () => document.querySelector("section.xq-detail-pane");
  const kept = (region) => ui.all("region", region)[0]?.closest(".xq-kept-pane") ?? null;
  const fills = (pane) => {
    const outer = section().getBoundingClientRect();
    const box = pane.getBoundingClientRect();
    return Math.abs(box.left - outer.left) < 1 && Math.abs(box.top - outer.top) < 1 &&
      Math.abs(box.width - outer.width) < 1 && Math.abs(box.height - outer.height) < 1;
  };
  const resize = async (width, height) => {
    ui.request(`resize-${width}-${height}`);
    await ui.waitFor(() => window.innerWidth === width && window.innerHeight === height, `the window at ${width} × ${height}`);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  };

  await resize(1180, 760);
  await ui.click("tab", "DataChange");
  await ui.find("region", "Subscriptions");
  const dataChange = kept("Subscriptions");
  if (!dataChange || !fills(dataChange)) throw new Error("the DataChange pane does not fill the detail section");
  const shownWidth = dataChange.offsetWidth;

  await ui.click("tab", "Explore");
  await ui.waitFor(() => dataChange.classList.contains("xq-still-pane"), "the DataChange pane to be kept hidden");
  await resize(860, 560);
  if (Math.abs(dataChange.offsetWidth - shownWidth) >= 1) {
    throw new Error(`the hidden DataChange pane followed the resize: ${dataChange.offsetWidth} px wide, shown at ${shownWidth} px`);
  }
  const explore = await ui.waitFor(() => document.querySelector(".xq-kept-pane:not(.xq-still-pane)"), "the shown Explore pane");
  if (!fills(explore)) throw new Error("the shown Explore pane does not follow the resize");

  await ui.click("tab", "DataChange");
  await ui.waitFor(() => !dataChange.classList.contains("xq-still-pane") && fills(dataChange),
    "the DataChange pane shown again to fill the resized detail section");
  const table = await ui.find("grid", "DataChange MonitoredItems table");
  if (table.getBoundingClientRect().right > section().getBoundingClientRect().right + 1) {
    throw new Error("the DataChange items table reaches past the detail section after the resize");
  }
  await resize(1180, 760);
  if (!fills(dataChange)) throw new Error("the shown DataChange pane does not follow the resize");
  return `hidden pane kept at ${shownWidth} px through the resize; shown again it fills ${Math.round(section().getBoundingClientRect().width)} px`;
});
