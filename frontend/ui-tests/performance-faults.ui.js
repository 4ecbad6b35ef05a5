// The performance pane against the node-opcua UI peer while the peer stops answering (SIGSTOP)
// and, in a second run, while it is killed: each run ends by itself with the status that
// stopped it said in the pane, its line counts that one error, and the window goes on
// presenting frames meanwhile (the longest frame is printed, not judged).
xqUi.run(async (ui) => {
  await ui.readPeerVariableOnPerformance();
  // A long timed run, so that only the fault can end it within the test.
  const duration = ui.field("Duration (seconds)");
  if (!duration) throw new Error("no Duration field");
  ui.setValue(duration, "600");

  const pane = () => document.querySelector(".xq-performance-pane");
  const line = () => (pane().querySelector(".xq-performance-statistics") || {}).textContent || "";
  const responses = () => Number((/ ([\d,]+) responses/.exec(line()) || [0, "0"])[1].replace(/,/g, ""));
  // The pane's error, beside the note to connect that a lost connection brings.
  const alert = () => Array.from(pane().querySelectorAll('[role="alert"]')).map((element) => element.textContent)
    .find((text) => text !== "Connect to a test server to start.") || "";
  const runStatus = () => (pane().querySelector('[role="status"]') || {}).textContent || "";
  const startButton = () => ui.all("button", "Start").find((button) => pane().contains(button));

  const runUntil = async (fault, name) => {
    await ui.waitFor(() => startButton() && !startButton().disabled, "an enabled Start");
    startButton().click();
    await ui.waitForText("Test running");
    await ui.waitFor(() => responses() > 100, "responses from the peer");
    let frame = 0;
    let failure = "";
    frame = await ui.longestFrame(async () => {
      ui.request(fault);
      failure = await ui.waitFor(() => (runStatus() === "" && startButton() ? alert() : null), `the run to end once the peer is ${name}`, ui.hangTimeout)
        .catch((error) => {
          throw new Error(`${error.message}; the pane shows: status ${JSON.stringify(runStatus())}, ` +
            `alerts ${JSON.stringify(Array.from(pane().querySelectorAll('[role="alert"]')).map((element) => element.textContent))}, ` +
            `line ${JSON.stringify(line())}, Start ${startButton() ? (startButton().disabled ? "disabled" : "enabled") : "absent"}`);
        });
    });
    if (!/^Benchmark stopped on status Bad\w+\.$/.test(failure)) {
      throw new Error(`the run against a peer that is ${name} ends with: ${JSON.stringify(failure)}`);
    }
    if (!/ 1 errors\.$/.test(line())) throw new Error(`the line does not count the one failure: ${line()}`);
    return `${failure} (${line()}; longest frame ${frame} ms)`;
  };

  const silent = await runUntil("peer-stop", "silent");
  ui.request("peer-continue");
  const note = () => ui.all("status", "Connection note")[0]?.textContent || "";
  await ui.waitFor(() => note() === "" && ui.all("button", "Disconnect").length > 0, "the connection to answer again");

  const killed = await runUntil("peer-kill", "killed");
  ui.request("peer-start");
  return `silent: ${silent}; killed: ${killed}`;
});
