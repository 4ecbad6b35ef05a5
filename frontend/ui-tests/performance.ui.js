// The performance pane against the simulation server: it asks to connect first, refuses an
// Object, takes the kettle's Temperature, runs, shows the live line, and keeps whole-run
// averages once stopped.
xqUi.run(async (ui) => {
  const { simulationUrl: url, screenshotRequest } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --simulation");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();

  await ui.click("tab", "Performance");
  await ui.waitForText("Connect to a test server to start.");

  await ui.connect(url);
  await ui.click("tab", "Performance");
  const region = await ui.find("group", "Nodes to read");
  await ui.waitFor(() => !document.body.textContent.includes("Connect to a test server to start."), "the connect notice to go");

  const row = (name) => ui.all("treeitem", name)[0];
  const expand = async (name) => {
    const item = await ui.waitFor(() => row(name), `${name} in the tree`);
    if (item.getAttribute("aria-expanded") !== "true") item.querySelector(".xq-tree-toggle").click();
  };
  await expand("DistillingSystem");
  await expand("Kettle");
  const temperature = await ui.waitFor(() => row("Temperature"), "Temperature in the tree");

  await ui.dragAndDrop(row("Kettle"), region);
  await ui.waitForText("Drop a Variable or VariableType to read its Value attribute.");
  await ui.dragAndDrop(temperature, region);
  await ui.dragAndDrop(row("Temperature"), region);
  await ui.waitFor(() => region.querySelectorAll(".MuiChip-root").length === 1, "one Temperature chip");
  if (!/Temperature/.test(region.textContent)) throw new Error("the chip does not name Temperature");
  if (document.body.textContent.includes("Drop a Variable or VariableType")) throw new Error("the accepted drop kept the error");

  await ui.click("button", "Start");
  await ui.waitForText("Test running");
  const line = () => (document.querySelector(".xq-performance-statistics") || {}).textContent || "";
  await ui.waitFor(() => /^1 connected · [\d,]+ outstanding · [\d,]+ responses · [\d,]+ kByte values · 0 errors\.$/.test(line())
    && !/ 0 responses/.test(line()), "the live statistics line");
  const dial = () => (ui.all("img", /^msg\/sec/)[0] || { getAttribute: () => "" }).getAttribute("aria-label");
  await ui.waitFor(() => !/^msg\/sec: 0\.0$/.test(dial()), "a live msg/sec rate");

  await ui.click("button", "Stop");
  await ui.waitFor(() => ui.all("status").every((element) => !/Test running|Stopping…/.test(element.textContent)),
    "the run to end");
  // Whole-run averages: a rate above zero that no longer changes between polls.
  await ui.sleep(1000);
  const average = dial();
  await ui.sleep(1000);
  if (/^msg\/sec: 0\.0$/.test(average) || dial() !== average) throw new Error(`no whole-run average: ${average} then ${dial()}`);

  // A screenshot run holds the dials with their averages on screen.
  if (screenshotRequest) await ui.sleep(15000);

  await ui.click("button", "Methodology");
  const dialog = await ui.find("dialog", "Methodology");
  for (const heading of ["Workload", "Measurement modes", "msg/sec", "kByte/sec", "Stopping and limits"]) {
    if (!Array.from(dialog.querySelectorAll("h3")).some((element) => element.textContent === heading)) {
      throw new Error(`the Methodology dialog lacks the heading ${heading}`);
    }
  }
  await ui.click("button", "Close");
  await ui.waitFor(() => ui.all("dialog", "Methodology").length === 0, "the dialog to close");
  return `a run of the kettle temperature ended with ${average}`;
});
