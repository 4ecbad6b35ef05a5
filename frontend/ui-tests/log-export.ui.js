// The Log History window exports what it holds as a CSV file: 10,000 application errors whose
// messages carry commas, quotes, line breaks, texts a spreadsheet would run as formulas and
// characters beyond the Basic Multilingual Plane are written through the native save dialog,
// with the history buffer raised so that no row of them is pushed out meanwhile. The runner
// answers the dialog and peers/log_csv_check.mjs reads the file back row by row.
xqUi.run(async (ui) => {
  const count = 10000;
  // The same table is in log_csv_check.mjs.
  const tails = ["plain", "=1+2", 'say "hi", then', "first\nsecond", "-5 left", "@SUM(A1)", "ü 𝄞 ✓", "tab\there\r\nend"];
  // A tail that a spreadsheet would run leads its message.
  const message = (index) => {
    const tail = tails[index % tails.length];
    const name = `export ${String(index).padStart(5, "0")}`;
    return /^[=+\-@]/.test(tail) ? `${tail} ${name}` : `${name} ${tail}`;
  };
  await ui.waitForSelector("[data-xq-workbench]");
  await ui.openWindow("log");
  await ui.waitForWindow("log", (state) => state.mounted, "the Log History window", { timeout: 60000 });

  // Room for the export's rows beside whatever else the program logs meanwhile.
  await ui.evaluateIn("log", (ui) => {
    ui.click("button", "Log settings");
    return "opened";
  });
  const raised = () => ui.evaluateIn("log", (ui) => {
    const field = ui.all("textbox", "History Buffer")[0];
    if (!field) return "no field";
    if (field.value !== "20000") {
      field.focus();
      ui.setValue(field, "20000");
      ui.key(field, "Enter");
    }
    return field.value;
  });
  await ui.waitFor(async () => (await raised()) === "20000", "the History buffer of 20000");
  await ui.evaluateIn("log", (ui) => {
    ui.all("button", "Close").find((button) => button.closest('[role="dialog"]'))?.click();
    return "closed";
  });
  const settingsShown = () => ui.evaluateIn("log", (ui) => String(ui.all("dialog", "Log settings").length > 0));
  await ui.waitFor(async () => (await settingsShown()) === "false", "the log settings to close");

  for (let index = 0; index < count; index += 1) {
    window.xqWindow.postMessage(`application-error:${message(index)}`);
    if (index % 500 === 499) await ui.sleep(0);
  }
  // The window follows its newest row: the last one shown means every row has arrived.
  const last = `export ${String(count - 1).padStart(5, "0")}`;
  await ui.waitFor(() => ui.evaluateIn("log", (ui, last) => String(ui.text(document.body).includes(last)), { args: [last] })
    .then((answer) => answer === "true"), "the last exported row in the Log History window");
  await ui.evaluateIn("log", (ui) => {
    ui.click("button", "Export CSV");
    return "clicked";
  });
  // The runner answers the save dialog; the program may end once the file is there.
  await ui.waitForSavedFile();
  return `${count} rows handed to the export`;
});
