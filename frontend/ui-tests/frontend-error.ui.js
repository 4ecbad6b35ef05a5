// An error the page does not catch reaches the native side as a frontend error, which ends a
// self-test run as failed with the error's report.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  setTimeout(() => {
    throw new Error("raised on purpose by the UI test");
  }, 0);
  await ui.sleep(10000);
  return "the error was not reported";
});
