// The performance pane at its largest workload (16 clients, 625 outstanding requests each, 6
// reads per request: 10,000 requests and 60,000 reads in flight) against the node-opcua UI peer,
// which is killed midway: the run ends by itself with the status that stopped it said in the
// pane, its line counts errors, the window goes on presenting frames (the longest is printed,
// not judged), and once the peer is back a second run starts and answers.
xqUi.run(async (ui) => {
  await ui.readPeerVariableOnPerformance();
  const set = (name, value) => {
    const field = ui.field(name);
    if (!field) throw new Error(`no ${name} field`);
    ui.setValue(field, value);
  };
  // A long timed run, so that only the fault can end it within the test.
  set("Duration (seconds)", "600");
  set("Reads per request", "6");
  set("Number of clients", "16");
  set("Outstanding requests/client", "625");

  const pane = () => document.querySelector(".xq-performance-pane");
  const line = () => (pane().querySelector(".xq-performance-statistics") || {}).textContent || "";
  const count = (pattern) => Number((pattern.exec(line()) || [0, "0"])[1].replace(/,/g, ""));
  const responses = () => count(/ ([\d,]+) responses/);
  const alerts = () => Array.from(pane().querySelectorAll('[role="alert"]')).map((element) => element.textContent);
  // The pane's error, beside the note to connect that a lost connection brings.
  const alert = () => alerts().find((text) => text !== "Connect to a test server to start.") || "";
  const runStatus = () => (pane().querySelector('[role="status"]') || {}).textContent || "";
  const startButton = () => ui.all("button", "Start").find((button) => pane().contains(button));
  const describe = () => `status ${JSON.stringify(runStatus())}, alerts ${JSON.stringify(alerts())}, line ${JSON.stringify(line())}, ` +
    `Start ${startButton() ? (startButton().disabled ? "disabled" : "enabled") : "absent"}`;

  const startRun = async () => {
    await ui.waitFor(() => startButton() && !startButton().disabled, "an enabled Start", ui.hangTimeout)
      .catch((error) => { throw new Error(`${error.message}; the pane shows: ${describe()}`); });
    startButton().click();
    await ui.waitForText("Test running");
    await ui.waitFor(() => responses() > 1000, "responses from the peer", ui.hangTimeout)
      .catch((error) => { throw new Error(`${error.message}; the pane shows: ${describe()}`); });
  };

  await startRun();
  let failure = "";
  const frame = await ui.longestFrame(async () => {
    ui.request("peer-kill");
    failure = await ui.waitFor(() => (runStatus() === "" && startButton() ? alert() : null), "the run to end once the peer is killed", ui.hangTimeout)
      .catch((error) => { throw new Error(`${error.message}; the pane shows: ${describe()}`); });
  });
  if (!/^Benchmark stopped on status Bad\w+\.$/.test(failure)) throw new Error(`the run against a killed peer ends with: ${JSON.stringify(failure)}`);
  const errors = count(/ ([\d,]+) errors\.$/);
  if (errors < 1) throw new Error(`the line counts no failure: ${line()}`);
  const killed = `${failure} (${line()}; longest frame ${frame} ms)`;

  ui.request("peer-start");
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  await ui.waitFor(() => note() === "" && ui.all("button", "Disconnect").length > 0, "the connection to answer again");
  await startRun();
  if (alert() !== "") throw new Error(`the second run shows the first one's error: ${describe()}`);
  await ui.click("button", "Stop");
  await ui.waitFor(() => runStatus() === "" && startButton() && !startButton().disabled, "the second run to stop", ui.hangTimeout)
    .catch((error) => { throw new Error(`${error.message}; the pane shows: ${describe()}`); });
  if (alert() !== "") throw new Error(`the stopped second run shows an error: ${describe()}`);
  return `killed: ${killed}; again: ${line()}`;
});
