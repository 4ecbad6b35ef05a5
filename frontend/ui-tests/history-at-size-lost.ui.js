// The History pane at 10,000 values a page against peers/history_peer.mjs, its server frozen
// while a Load more of the third page waits: the read ends in a plain failure that says the
// 20,000 values shown are kept, the table holds those and no third page, nothing offers more as
// if the history went on from there, and the window goes on drawing frames (the longest is
// printed, not judged); once the server runs again a fresh read is answered with its first page.
// Then the server is killed while the next page is read: the rows shown are kept and told as a
// part of the interval, and once the same server is started again the Variable is still
// selected and read afresh.
xqUi.run(async (ui) => {
  const { peerUrl: url } = window.__xqUiTest || {};
  if (!url) throw new Error("run with --peer --peer-script history_peer.mjs");
  await ui.connect(url, { endpoint: /^None/ });
  await ui.click("tab", "History");
  await ui.find("region", "History", 15000);
  await ui.expand("HistoryPeer", 30000);
  (await ui.waitFor(() => ui.all("treeitem", "Deep")[0], "Deep in the tree", 30000)).click();
  await ui.waitForText("No historical values loaded.", 10000);
  await ui.type("Maximum values", "10000");

  const total = () => {
    const line = document.querySelector(".xq-service-pane .MuiTablePagination-displayedRows");
    const match = line && /of ([\d,]+)/.exec(line.textContent);
    return match ? Number(match[1].replace(/,/g, "")) : document.querySelectorAll(".xq-service-pane .MuiDataGrid-row").length;
  };
  const idle = () => ui.all("button", "Reading…").length === 0;
  const feedback = () => document.querySelector(".xq-service-feedback")?.textContent ?? "";
  const loadMore = () => ui.all("button", "Load more")[0];

  await ui.click("button", "Read history");
  await ui.waitFor(() => idle() && total() === 10000, "the first page of 10,000", 60000);
  await ui.click("button", "Load more");
  await ui.waitFor(() => idle() && total() === 20000 && feedback() === "More values are available.", "20,000 rows and more available", 60000);

  ui.request("peer-stop");
  await ui.runnerCaughtUp();
  await ui.click("button", "Load more");
  await ui.waitFor(() => !idle(), "the third page being read", 10000);
  let failure = "";
  const frame = await ui.longestFrame(async () => {
    failure = await ui.waitFor(() => (idle() && feedback() !== "" ? feedback() : null), "the frozen read to end", 90000);
  });
  if (!/^Historical read failed: .+\. The values loaded before it are kept\.$/.test(failure)) {
    throw new Error(`the read of the frozen server ended with "${failure}"`);
  }
  const kept = total();
  if (kept !== 20000) throw new Error(`the failed read left ${kept} rows of the 20,000 read before`);
  if (!loadMore().disabled) throw new Error("Load more is still offered after its page failed");

  ui.request("peer-continue");
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  const readButton = () => ui.all("button", "Read history")[0];
  await ui.waitFor(() => note() === "" && ui.all("button", "Disconnect").length > 0 && !readButton().disabled, "the connection after the freeze", 90000);
  const readAgain = async (when) => {
    readButton().click();
    await ui.waitFor(() => !idle(), `the read ${when}`, 10000).catch(() => undefined);
    await ui.waitFor(() => idle() && total() === 10000 && feedback() === "More values are available.", `the first page ${when}`, 60000)
      .catch((error) => { throw new Error(`${error.message}; the pane says "${feedback()}" over ${total()} rows`); });
  };
  // A freeze that outlasted the keep-alive may be found out only after the server runs again:
  // a read that meets the connection going then is tried again once it is back.
  for (let attempt = 1; ; attempt += 1) {
    try {
      await readAgain("after the freeze");
      break;
    } catch (error) {
      if (attempt === 3 || !/BadNotConnected|BadSecureChannelClosed|BadConnectionClosed/.test(feedback())) throw error;
      await ui.waitFor(() => note() === "" && ui.all("button", "Disconnect").length > 0 && !readButton().disabled, "the connection once more", 90000);
    }
  }

  // Killed while the next page is read: the same, and the same server started again answers.
  await ui.click("button", "Load more");
  await ui.waitFor(() => !idle(), "the second page being read", 10000);
  ui.request("peer-kill");
  const cut = await ui.waitFor(() => (idle() && feedback() !== "" ? feedback() : null), "the cut-off read to end", 90000)
    .catch((error) => { throw new Error(`${error.message}; the pane says "${feedback()}" over ${total()} rows, ${idle() ? "idle" : "reading"}, the connection note "${note()}"`); });
  // The kill cuts the read off, or comes just after its page: either way what is shown is told
  // as a part of the interval, never left to read as all of it. The connection's loss may reach
  // the pane before the cut-off read's failure does, and then it is the loss that says so.
  const lostPoint = "The connection was lost before the rest of this interval was read: the values shown are not all of it. Read history again for the whole interval.";
  const cutOff = /^Historical read failed: .+\. The values loaded before it are kept\.$/.test(cut);
  if (!(cutOff && total() === 10000) && !(cut === lostPoint && (total() === 10000 || total() === 20000))) {
    throw new Error(`the read of the killed server ended with "${cut}" over ${total()} rows`);
  }
  if (!loadMore().disabled) throw new Error("Load more is still offered after its server was killed");
  ui.request("peer-start");
  await ui.waitFor(() => note() === "" && ui.all("button", "Disconnect").length > 0 && !readButton().disabled, "the connection after the restart", 90000)
    .catch((error) => { throw new Error(`${error.message}; the pane says "${feedback()}"`); });
  await readAgain("after the restart");
  return `the frozen Load more: "${failure}" over ${kept.toLocaleString("en")} rows (longest frame ${frame} ms); the killed one: "${cut}"; read again each time: 10,000 rows`;
});
