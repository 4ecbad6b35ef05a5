// The fast reproduction of a followed log's growth: the Simulation Server window, its server
// not started, gets Info rows at the runner's rate through its own notification path while its
// log follows the newest row. The runner names the rate and the hold; the verdict is the count
// of rows sent, the rows the log says it has (its pager's text in a build that pages the log,
// else its row count), and whether its newest row was drawn at each ten-second check (1) or not
// (0).
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  window.xqWindow.postMessage("open-simulation");
  const pageUp = () => ui.evaluateIn("simulation", () => String(!!document.querySelector('[role="grid"]')));
  await ui.waitFor(async () => String(await pageUp().catch(() => false)) === "true", "the simulation window's log", 30000);
  await ui.evaluateIn("simulation", (_ui, perSecond) => {
    let sent = 0;
    const two = (n) => String(n).padStart(2, "0");
    const row = () => {
      const now = new Date();
      sent += 1;
      return {
        type: "log",
        timestamp: `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}.${String(now.getMilliseconds()).padStart(3, "0")}`,
        level: "info",
        category: "Simulation",
        message: `Simulated server line ${sent}: the kettle's level reading is ${(Math.random() * 100).toFixed(2)} %`,
      };
    };
    setInterval(() => window.__xqNativeReceive(JSON.stringify({ kind: "notification", payload: [row()] })), 1000 / perSecond);
    window.__xqRowsSent = () => sent;
    return "sending";
  }, { args: [window.__xqBenchRate] });
  // Whether the log followed: the newest row drawn, sampled every ten seconds.
  const checks = [];
  for (let waited = 0; waited < window.__xqBenchHold; waited += 10000) {
    await ui.sleep(Math.min(10000, window.__xqBenchHold - waited));
    checks.push(await ui.evaluateIn("simulation", () => {
      const grid = document.querySelector('[role="grid"]');
      const rows = [...grid.querySelectorAll('[role="row"][aria-rowindex]')].map((row) => Number(row.getAttribute("aria-rowindex")));
      return Number(grid.getAttribute("aria-rowcount")) === Math.max(0, ...rows) ? "1" : "0";
    }));
  }
  window.__xqFollowed = checks.join("");
  const followed = window.__xqFollowed;
  return await ui.evaluateIn("simulation", (_ui, followed) =>
    `followed ${followed}; sent ${window.__xqRowsSent()} rows; the log shows ${document.querySelector(".MuiTablePagination-displayedRows")?.textContent || document.querySelector('[role="grid"]')?.getAttribute("aria-rowcount")}`, { args: [followed] });
});
