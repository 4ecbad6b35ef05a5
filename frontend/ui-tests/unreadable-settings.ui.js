// A settings file the program cannot read is kept as it is: the page reports that it could not
// load the settings (which ends a self-test run as a failure, the verdict the runner expects),
// and the runner compares the file's bytes after the run.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.sleep(20000);
  return "the settings error was not reported";
});
