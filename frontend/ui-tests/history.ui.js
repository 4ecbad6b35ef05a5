// The History pane against the node-opcua peer: one value per page with a point for more,
// Load more appends the next, the table shows every column's header whole and its Value column
// on screen at 1180 × 760 and 860 × 560, and Value takes the room of a column narrowed by hand,
// a Variable without history says why nothing came, and a Load more cut short by the server's
// end keeps the pages already shown; while the connection is retried no read is offered, and
// once it is back the selection has stayed and the first read is answered.
xqUi.run(async (ui) => {
  const { peerUrl: url, screenshotRequest } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --peer");
  // The peer also offers secure endpoints; this pane needs only its plain one.
  await ui.connect(url, { endpoint: /^None/ });
  await ui.click("tab", "History");
  await ui.find("region", "History");

  const row = (name) => ui.all("treeitem", name)[0];
  const peer = await ui.waitFor(() => row("UiPeer"), "UiPeer in the tree");
  if (peer.getAttribute("aria-expanded") !== "true") peer.querySelector(".xq-tree-toggle").click();
  (await ui.waitFor(() => row("Historized"), "Historized in the tree")).click();
  await ui.waitForText("No historical values loaded.");

  const values = () => document.querySelectorAll('.xq-service-pane .MuiDataGrid-row').length;
  await ui.type("Maximum values", "1");
  await ui.click("button", "Read history");
  await ui.waitForText("More values are available.");
  await ui.waitFor(() => values() === 1, "one row");
  await ui.click("button", "Load more");
  await ui.waitFor(() => values() === 2, "two rows");
  await ui.waitForText("More values are available.");
  if (screenshotRequest) await ui.sleep(15000);

  const table = document.querySelector('.xq-service-pane [aria-label="Historical values"]');
  const header = (name) =>
    Array.from(table.querySelectorAll('[role="columnheader"]')).find((cell) => cell.textContent.trim() === name);
  for (const [width, height] of [[1180, 760], [860, 560]]) {
    ui.request(`resize-${width}-${height}`);
    await ui.waitFor(() => window.innerWidth === width && window.innerHeight === height, `the window at ${width} × ${height}`);
    const view = () => table.querySelector(".MuiDataGrid-virtualScroller").getBoundingClientRect();
    // The Value column inside the table's view, and no scrollbar to reach it.
    const fits = () => {
      const box = header("Value")?.getBoundingClientRect();
      const bar = table.querySelector(".MuiDataGrid-scrollbar--horizontal");
      return box && box.left >= view().left - 0.5 && box.right <= view().right + 0.5 && box.width >= 100 && !(bar && ui.shown(bar));
    };
    const describe = () => {
      const box = header("Value")?.getBoundingClientRect();
      return `the Value column spans ${Math.round(box?.left)}..${Math.round(box?.right)} in a view of ${Math.round(view().left)}..${Math.round(view().right)}`;
    };
    // The columns follow the table's width a render after the window's.
    await ui.waitFor(fits, `at ${width} × ${height} the Value column inside the table without a sideways scrollbar`, ui.hangTimeout).catch(() => {
      throw new Error(`at ${width} × ${height} ${describe()}, or the table scrolls sideways`);
    });
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    if (!fits()) throw new Error(`at ${width} × ${height} the Value column left the table again: ${describe()}`);
    for (const name of ["Source Timestamp", "Server Timestamp", "Status", "Value"]) {
      const title = header(name).querySelector(".MuiDataGrid-columnHeaderTitle") || header(name);
      if (title.scrollWidth > title.clientWidth) {
        throw new Error(`at ${width} × ${height} the ${name} title needs ${title.scrollWidth} px and has ${title.clientWidth} px`);
      }
    }
    if (width === 1180) {
      const widths = ["Source Timestamp", "Server Timestamp", "Status"].map((name) => Math.round(header(name).getBoundingClientRect().width));
      if (widths.join() !== "210,210,190") throw new Error(`at 1180 × 760 the columns are ${widths.join(", ")} px wide, not 210, 210, 190`);
      // Narrowing a timestamp by dragging its separator gives Value the room it frees.
      const valueWidth = () => Math.round(header("Value").getBoundingClientRect().width);
      const wide = valueWidth();
      const separator = header("Source Timestamp").querySelector(".MuiDataGrid-columnSeparator").getBoundingClientRect();
      const [x, y] = [separator.left + separator.width / 2, separator.top + separator.height / 2];
      header("Source Timestamp").querySelector(".MuiDataGrid-columnSeparator")
        .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, clientX: x, clientY: y, buttons: 1 }));
      for (let step = 1; step <= 5; step += 1) {
        document.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, clientX: x - step * 10, clientY: y, buttons: 1 }));
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, clientX: x - 50, clientY: y }));
      await ui.waitFor(() => valueWidth() === wide + 50, "Value 50 px wider once Source Timestamp is 50 px narrower", ui.hangTimeout).catch(() => {
        throw new Error(`Source Timestamp narrowed to ${Math.round(header("Source Timestamp").getBoundingClientRect().width)} px left Value at ${valueWidth()} px, not ${wide + 50}`);
      });
      if (!fits()) throw new Error(`a narrowed Source Timestamp took Value out of the table: ${describe()}`);
    }
    if (screenshotRequest) {
      ui.request(`screenshot-${width}`);
      await ui.sleep(1500);
    }
  }

  row("NoHistory").click();
  await ui.waitForText("No historical values loaded.");
  await ui.waitFor(() => values() === 0, "an empty table");
  await ui.click("button", "Read history");
  const feedback = await ui.waitFor(() => {
    const line = document.querySelector(".xq-service-feedback");
    return line && /^Historical read failed: /.test(line.textContent) ? line : null;
  }, "the failure of a read without history");
  const refusal = feedback.textContent;

  // The server goes away while Load more waits for its page: the pages shown stay.
  row("Historized").click();
  await ui.waitForText("No historical values loaded.");
  await ui.click("button", "Read history");
  await ui.waitForText("More values are available.");
  await ui.click("button", "Load more");
  await ui.waitFor(() => values() === 2 && /More values are available/.test(document.querySelector(".xq-service-feedback").textContent),
    "two rows and more available");
  ui.request("peer-stop");
  // Stopped before the page is asked for, so that the read is still waiting when looked at.
  await ui.runnerCaughtUp();
  await ui.click("button", "Load more");
  await ui.waitFor(() => ui.all("button", "Reading…").length > 0, "the page being read");
  ui.request("peer-kill");
  const lost = await ui.waitFor(() => {
    const line = document.querySelector(".xq-service-feedback");
    return line && /^Historical read failed: .*\. The values loaded before it are kept\.$/.test(line.textContent) ? line : null;
  }, "the failed Load more");
  const lostText = lost.textContent;
  if (values() !== 2) throw new Error(`the failed Load more left ${values()} rows of 2: ${lostText}`);

  // While the connection is retried nothing offers a read; once the server is back the tree
  // keeps its selection throughout (the pane keeps its rows), and the first read is answered.
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const readButton = () => ui.all("button", "Read history")[0];
  await ui.waitFor(() => note() === "The connection to the server was lost. Retrying…", "the lost-connection note");
  if (!readButton().disabled || ui.all("button", "Disconnect").length > 0) {
    throw new Error("the lost connection is noted while Read history or Disconnect is still offered");
  }
  const selected = () => Array.from(document.querySelectorAll('[role="treeitem"][aria-selected="true"]')).map((item) => ui.accessibleName(item)).join(", ");
  const selections = [selected()];
  const watch = new MutationObserver(() => {
    if (selected() !== selections.at(-1)) selections.push(selected());
  });
  watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-selected"] });
  ui.request("peer-start");
  await ui.waitFor(() => ui.all("button", "Disconnect").length > 0 && note() === "" && !readButton().disabled, "the reconnection");
  const before = document.querySelector(".xq-service-feedback").textContent;
  readButton().click();
  const first = await ui.waitFor(() => {
    const line = document.querySelector(".xq-service-feedback").textContent;
    return line !== before && line !== "" && ui.all("button", "Reading…").length === 0 ? line : null;
  }, "the first read after the reconnection");
  if (first !== "More values are available.") throw new Error(`the first read after the reconnection said "${first}"`);
  await ui.waitFor(() => values() === 1, "the first read's one row");
  watch.disconnect();
  if (selections.join(" → ") !== "Historized") throw new Error(`the selection went ${selections.join(" → ")} across the reconnection`);
  return `${refusal}; then, the server killed during Load more: ${lostText}; back, the first read: ${first}`;
});
