// How long the page is busy while a connection comes up: connects to the simulation server
// through the connection dialog, disconnects, connects again with the Connect button, and
// prints for each connection the longest task of the page's thread and the time from the click
// on Connect to the tree showing the server's Objects. The figures are printed, not judged.
xqUi.run(async (ui) => {
  const url = window.__xqUiTest && window.__xqUiTest.simulationUrl;
  if (!url) throw new Error("run with --simulation");
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.dismissWelcome();
  // Let the idle preload of the panes finish, as it would before a user has typed a URL.
  await ui.sleep(2500);

  // The engine may lack long-task entries; then a 4 ms timer that fires late measures how long
  // the thread was busy, which is what a user feels as a stall.
  const watchTasks = () => {
    let longest = 0;
    let observer;
    if (typeof PerformanceObserver === "function" && (PerformanceObserver.supportedEntryTypes || []).includes("longtask")) {
      observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
      });
      observer.observe({ type: "longtask" });
    }
    let last = performance.now();
    const timer = setInterval(() => {
      const now = performance.now();
      longest = Math.max(longest, now - last - 4);
      last = now;
    }, 4);
    return () => {
      // A task that ended just before the awaited condition has had no tick after it yet.
      longest = Math.max(longest, performance.now() - last - 4);
      clearInterval(timer);
      observer?.disconnect();
      return longest;
    };
  };
  const treeShown = () => ui.waitFor(
    () => ui.all("treeitem").some((item) => /DistillingSystem/.test(item.textContent)), "DistillingSystem in the tree");
  const settle = async () => {
    await treeShown();
    // The work a connection triggers goes on for a few frames after the tree shows.
    await ui.sleep(1500);
  };

  const figures = [];
  const measure = async (name, start) => {
    const stop = watchTasks();
    const begun = performance.now();
    await start();
    await treeShown();
    const shown = performance.now() - begun;
    await settle();
    figures.push(`${name}: longest task ${Math.round(stop())} ms, tree shown after ${Math.round(shown)} ms`);
  };

  // First connection: the dialog (its opening measured on its own), discovery, Connect.
  const openStop = watchTasks();
  const openBegun = performance.now();
  await ui.click("button", "Connection");
  await ui.find("dialog", "Connection Settings");
  const openTime = performance.now() - openBegun;
  const openLongest = openStop();
  const field = await ui.type("Server URL", url);
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  await ui.waitFor(() => ui.all("button", "Connect").some((button) => !button.disabled && button.closest('[role="dialog"]')),
    "an enabled Connect");
  await ui.sleep(300);
  await measure("first connection", async () => {
    ui.all("button", "Connect").find((button) => button.closest('[role="dialog"]')).click();
  });

  await ui.click("button", "Disconnect");
  await ui.find("button", "Connect");
  await ui.waitFor(() => !ui.all("treeitem").some((item) => /DistillingSystem/.test(item.textContent)), "the tree to empty");
  await ui.sleep(1000);
  await measure("second connection", () => ui.click("button", "Connect"));

  return `dialog opened in ${Math.round(openTime)} ms (longest task ${Math.round(openLongest)} ms); ${figures.join("; ")}`;
});
