// What the Simulation Server window's page receives while its server runs: log notifications
// by level, simulation states and their server lines, every message the native side delivers,
// and the rows its log shows. The runner names the port, the speed and the number of half-minute samples; the
// verdict is one JSON line per sample.
xqUi.run(async (ui) => {
  await ui.waitForSelector("[data-xq-workbench]");
  window.xqWindow.postMessage("open-simulation");
  const pageUp = () => ui.evaluateIn("simulation", () => String(!!document.querySelector("[data-xq-workbench]")));
  await ui.waitFor(async () => String(await pageUp().catch(() => false)) === "true", "the simulation window's page", 30000);
  // Counting starts before the server does, so its first lines are counted too.
  await ui.evaluateIn("simulation", () => {
    const counts = { seconds: 0, messages: 0, characters: 0, log: {}, states: 0, serverLines: 0 };
    const started = Date.now();
    // The log shows Info and above at first: its grid's row count is what the window keeps of
    // everything but Debug, the process events it adds itself included.
    const shown = () => Number(document.querySelector('[role="grid"]')?.getAttribute("aria-rowcount") ?? 0);
    window.__xqRowCounts = () => JSON.stringify({ ...counts, shown: shown(), seconds: Math.round((Date.now() - started) / 1000) });
    const receive = window.__xqNativeReceive;
    let sequence = -1;
    window.__xqNativeReceive = (raw) => {
      const text = typeof raw === "string" ? raw : JSON.stringify(raw);
      counts.messages += 1;
      counts.characters += text.length;
      for (const match of text.matchAll(/"type":"log"[^}]*?"level":"([a-z]+)"/g)) counts.log[match[1]] = (counts.log[match[1]] || 0) + 1;
      for (const match of text.matchAll(/"simulationState".*?"logSequence":(\d+)/g)) {
        counts.states += 1;
        const at = Number(match[1]);
        if (sequence >= 0) counts.serverLines += Math.max(0, at - sequence);
        sequence = at;
      }
      return receive(raw);
    };
    return "counting";
  });
  window.xqBridge.sendCommand({
    handle: window.xqBridge.handleBase + 0x7fff0000,
    command: "startSimulationServer",
    params: { port: window.__xqBenchPort, allowRemote: false, speed: window.__xqBenchSpeed },
  });
  const samples = [];
  for (let index = 0; index < window.__xqBenchSamples; index += 1) {
    await ui.sleep(30000);
    samples.push(await ui.evaluateIn("simulation", () => window.__xqRowCounts()));
  }
  return samples.join("\n");
});
