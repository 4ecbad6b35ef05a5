// Connected to the UI peer: a 16 MiB ByteString, a 16 MiB String and a Double[1000000] show in
// the detail pane as their summary and first part, and the window answers a click while they
// load. Prints the longest frame while each value loads, measured in the page.
xqUi.run(async (ui) => {
  const { peerUrl: url, screenshotRequest } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --peer");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.connect(url, { endpoint: /^None/ });

  const row = (name) => ui.all("treeitem", name)[0];
  const open = (name) => ui.expand(name);
  await open("UiPeer");
  await open("LargeValues");

  const attribute = ui.attribute;
  const valueLine = () => attribute("Value")?.querySelector(".xq-attribute-value");
  const valueText = () => valueLine()?.textContent ?? "";
  const longestFrame = (until) => ui.longestFrame(until);

  const figures = [];
  const cases = [
    ["LargeBytes", "ByteString, 16 MiB · 07 26 45 64 "],
    ["LargeText", "String, 16 MiB · line 0000000"],
    ["LargeDoubles", "Double[1000000] [0, 0.25, 0.5, 0.75, 1, "],
  ];
  for (const [name, summary] of cases) {
    const frame = await longestFrame(async () => {
      (await ui.waitFor(() => row(name), `${name} in the tree`)).click();
      // While the value comes, the window answers: a click on the folder selects it, and one
      // on the variable again selects that.
      row("LargeValues").click();
      await ui.waitFor(() => row("LargeValues").getAttribute("aria-selected") === "true", "the folder to be selected");
      row(name).click();
      await ui.waitFor(() => row(name).getAttribute("aria-selected") === "true", `${name} to be selected`);
      await ui.waitFor(() => valueText().startsWith(summary), `the summary of ${name} (${valueText().slice(0, 80)})`);
    });
    const text = valueText();
    // The line and its tooltip hold a summary, not megabytes.
    if (text.length > 1000) throw new Error(`${name} shows ${text.length} characters`);
    if ((valueLine().getAttribute("title") ?? "").length > 1000) throw new Error(`${name} has a tooltip of megabytes`);
    // The String's line breaks are written as \n: the runner takes the figures from one line of output.
    figures.push(`${name}: "${text.slice(0, 48).replace(/\n/g, "\\n")}…", longest frame ${frame} ms`);
  }

  // Selecting quickly between them, two frames apart: the pane settles on the last node, and
  // once the tree shows the last one selected, the pane shows no other node's value.
  const frames = (count) =>
    new Promise((resolve) => {
      const step = () => (count-- <= 0 ? resolve() : requestAnimationFrame(step));
      requestAnimationFrame(step);
    });
  const picks = ["LargeText", "LargeBytes", "LargeDoubles", "LargeText", "LargeBytes"];
  picks.push("LargeText", "LargeDoubles", "LargeBytes", "LargeDoubles");
  for (const name of picks) {
    row(name).click();
    await frames(2);
  }
  const [last, lastSummary] = cases[1];
  row(last).click();
  const others = [];
  let watching = true;
  const watch = () => {
    const text = valueText();
    const drawn = row(last).getAttribute("aria-selected") === "true";
    if (drawn && text !== "" && text !== "Loading…" && !text.startsWith(lastSummary)) others.push(text.slice(0, 40));
    if (watching) requestAnimationFrame(watch);
  };
  watch();
  await ui.waitFor(() => valueText().startsWith(lastSummary), `the summary of ${last} after quick selections`);
  watching = false;
  if (others.length > 0) throw new Error(`after the last click the pane showed ${others[0]}`);
  if (screenshotRequest) await ui.sleep(8000);
  return figures.join("; ");
});
