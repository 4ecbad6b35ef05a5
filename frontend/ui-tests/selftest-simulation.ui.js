// The "simulation" self-test, run by the program in the main window after the helper kit, with
// window.__xqSimulationPort set to the port to serve on: the Simulation Server window opens from
// Tools and is walked step by step (its controls, readings, log and layout, a compact size, a
// close and reopen that keep the server and its settings, two restarts) while the main window's
// own connection stays alone.

// Main window: opens the Simulation Server window from Tools ("waiting-menu" while the menu opens).
function simulationMenu(ui) {
  if (!document.querySelector('[role="tablist"]')) return "missing-tabs";
  if (ui.tab("Simulation Server")) return "simulation-still-a-tab";
  const item = ui.menuItem("Simulation Server");
  if (item) { item.click(); return "opened"; }
  const tools = Array.from(document.querySelectorAll("button")).find((b) => ui.label(b) === "Tools");
  if (!tools) return "missing-tools-menu";
  if (tools.getAttribute("aria-expanded") !== "true") tools.click();
  return "waiting-menu";
}

// One step in the simulation window: its server controls, readings, log and layout. It keeps its
// stage in a page global and answers "waiting" until the next step, "passed", a text beginning
// with "ERROR:", or what it needs of the window: "resize-compact" (a small window) or "reopen"
// (closed and reopened). window.__xqSimulationPort is set before every step.
function simulationStep(ui) {
  if (!document.body) return "waiting";
  const stage = window.__xqSimulationStage || 0;
  const next = (value) => { window.__xqSimulationStage = value; return "waiting"; };
  const speeds = [1, 10, 100];
  const readings = ui.region("Simulation readings");
  const log = ui.region("Simulation server log");
  const divider = Array.from(document.querySelectorAll('[role="separator"]'))
    .find((s) => ui.label(s) === "Resize simulation server log") || null;
  const speed = ui.field("Simulation speed");
  const speedAt = (value) => !!speed && speeds[Number(speed.value)] === value;
  const controls = readings && ui.region("Distillery controls", readings);
  const meters = controls ? Array.from(controls.querySelectorAll('[role="meter"]')).filter(ui.shown) : [];
  const dashboard = readings && ui.region("Distillery process dashboard", readings);
  const diagram = dashboard && dashboard.querySelector('svg[role="img"]');
  const toggle = (name) => Array.from(document.querySelectorAll('input[role="switch"],input[type="checkbox"]'))
    .find((i) => ui.label(i) === name) || null;
  // Switches an actuator to a position; one that is there already is left alone.
  const turn = (name, on) => { const t = toggle(name); if (t.checked !== on) t.click(); };
  const manual = ui.button("Manual Control");
  const manualPressed = !!manual && manual.getAttribute("aria-pressed") === "true";
  const toolbar = Array.from(document.querySelectorAll('[role="toolbar"]'))
    .find((t) => ui.label(t) === "Simulation operating controls") || null;
  const operatingControls = () => toolbar ? Array.from(toolbar.querySelectorAll('button,input,[role="slider"]'))
    .filter((c) => c.getBoundingClientRect().width > 0 || c.getBoundingClientRect().height > 0) : [];
  const controlName = (c) => ui.label(c) || c.getAttribute("type") || ui.text(c);
  const logScroller = log && log.querySelector(".xq-log-scroller");
  const logScrolls = !!logScroller && logScroller.scrollHeight > logScroller.clientHeight + 1;
  const target = () => document.body.textContent.includes("Target 85.0 °C");
  // Scrolls `pane` a little and answers whether it moved while `other` stayed in place.
  const scrollsApart = (pane, other) => {
    const before = other.getBoundingClientRect().top;
    const start = pane.scrollTop;
    pane.scrollTop = start > 0 ? 0 : 40;
    const moved = pane.scrollTop !== start;
    const still = Math.abs(other.getBoundingClientRect().top - before) <= 0.5;
    pane.scrollTop = start;
    return { moved, still };
  };
  switch (stage) {
    case 0: {
      const settings = ui.button("Server settings");
      if (!settings) return "waiting";
      settings.click();
      return next(1);
    }
    case 1: {
      const port = ui.field("Port");
      if (!port || !speed) return "waiting";
      if (port.closest("[inert]")) return "ERROR: Simulation pane is blocked while disconnected";
      if (!readings || !log || !divider) return "ERROR: missing separate simulation panes";
      if (!diagram) return "ERROR: process diagram is hidden while disconnected";
      const processFrame = ui.frame("Process Simulation");
      if (!processFrame || !processFrame.contains(diagram)) return "ERROR: missing process simulation frame";
      const d = diagram.getBoundingClientRect();
      const r = readings.getBoundingClientRect();
      if (!(d.width > 0 && d.height > 0) || d.top < r.top - 0.5 || d.bottom > r.bottom + 0.5 || d.left < r.left - 0.5 ||
          d.right > r.right + 0.5)
        return "ERROR: process diagram is outside the initial visible controls area";
      const settings = ui.button("Server settings");
      if (!settings) return "ERROR: missing server configuration shortcut";
      if (ui.button("Connect to simulation")) return "ERROR: redundant connection button";
      const before = settings.previousElementSibling;
      if (!before || !ui.named(before, "Start server")) return "ERROR: settings not beside server toggle";
      const serverFrame = ui.frame("OPC UA Server");
      const processControl = ui.frame("Process Control");
      if (!serverFrame || !serverFrame.contains(settings) || !serverFrame.contains(before) || !processControl ||
          !processControl.contains(speed))
        return "ERROR: missing server and process frames";
      if (serverFrame.getBoundingClientRect().right > processControl.getBoundingClientRect().left + 0.5)
        return "ERROR: process controls are not to the right of server controls";
      const named = (root, name) => Array.from(root.querySelectorAll("[aria-label],h1,h2,h3,h4,h5,h6,legend"))
        .some((e) => ui.named(e, name));
      if (readings.textContent.includes("Awaiting readings") || named(readings, "Batch phases"))
        return "ERROR: obsolete batch line";
      if (document.querySelector(".MuiChip-root,.xq-status-chip") || named(document, "Observed process transitions"))
        return "ERROR: redundant status or transitions area";
      if (readings.scrollHeight > readings.clientHeight + 1) {
        const scrolled = scrollsApart(readings, log);
        if (!scrolled.moved) return "ERROR: simulation controls do not scroll";
        if (!scrolled.still) return "ERROR: controls scrolling moves the log pane";
      }
      readings.scrollTop = 0;
      window.__xqSimulationLogHeight = log.getBoundingClientRect().height;
      ui.key(divider, "ArrowUp");
      ui.setValue(port, window.__xqSimulationPort);
      ui.setValue(speed, 0);
      return next(2);
    }
    case 2: {
      const close = ui.button("Close");
      if (close) { close.click(); return "waiting"; }
      const start = ui.button("Start server");
      if (!ui.enabled(start)) return "waiting";
      if (!log || log.getBoundingClientRect().height < window.__xqSimulationLogHeight + 6)
        return "ERROR: simulation log divider does not resize the pane";
      start.click();
      const now = ui.field("Simulation speed");
      if (!ui.enabled(now)) return "ERROR: speed is disabled during startup";
      ui.setValue(now, 2);
      return next(3);
    }
    case 3: {
      const rows = log ? log.querySelectorAll('[role="row"][data-rowindex]') : [];
      if (!rows.length || !ui.enabled(ui.button("Stop server"))) return "waiting";
      for (const column of ["timestamp", "level", "category", "message"])
        if (!log.querySelector('[role="columnheader"][data-field="' + column + '"]'))
          return "ERROR: simulation does not use the shared log table";
      const header = log.querySelector('[role="columnheader"][data-field="message"]');
      if (!Array.from(header.querySelectorAll("[aria-label]")).some((e) => ui.label(e) === "Log controls"))
        return "ERROR: simulation log controls are not integrated into its header";
      if (ui.button("Start server")) return "ERROR: start and stop must be one button";
      return next(4);
    }
    case 4:
      if (meters.length !== 3) return "waiting";
      if (ui.field("Setpoint") || ui.button("Apply setpoint") || ui.button("Reset simulation speed to 1×"))
        return "ERROR: obsolete adjustable control";
      for (let i = 0; i < 16; i++) ui.key(divider, "ArrowUp");
      return next(6);
    case 6: {
      const kettle = meters.find((m) => ui.label(m) === "Kettle temperature");
      if (meters.length !== 3 || !kettle || !(kettle.getAttribute("aria-valuetext") || "").includes("setpoint 85.0 °C") ||
          !logScrolls)
        return "waiting";
      if (!diagram) return "ERROR: missing live distillery diagram";
      if (meters.some((m) => m.getAttribute("aria-valuenow") === null ||
                             !Number.isFinite(Number(m.getAttribute("aria-valuenow")))))
        return "ERROR: distillery gauges contain invalid readings";
      const readingsScroll = readings.scrollHeight > readings.clientHeight + 1 && scrollsApart(readings, log);
      if (!readingsScroll || !readingsScroll.moved || !readingsScroll.still)
        return "ERROR: controls do not scroll independently of the server log";
      const bar = ui.box(toolbar);
      for (const c of operatingControls()) {
        const box = ui.box(c);
        if (box.top < bar.top - 0.5 || box.bottom > bar.bottom + 0.5 || box.left < -0.5 || box.right > window.innerWidth + 0.5)
          return "ERROR: operating control clipped: " + controlName(c) + " " +
            JSON.stringify({ control: box, toolbar: bar, width: window.innerWidth });
      }
      const logScroll = scrollsApart(logScroller, readings);
      if (!logScroll.moved || !logScroll.still) return "ERROR: server log does not scroll independently";
      if (toggle("Automatic batches")) return "ERROR: redundant batching control";
      const group = (name) => Array.from(document.querySelectorAll('[role="group"]')).find((g) => ui.label(g) === name);
      const row = [speed.closest('[role="group"]'), group("Control mode"), group("Actuators")];
      if (row.some((e) => !e) || !(row[0].getBoundingClientRect().left < row[1].getBoundingClientRect().left &&
                                   row[1].getBoundingClientRect().left < row[2].getBoundingClientRect().left) ||
          Math.max(...row.map(ui.centre)) - Math.min(...row.map(ui.centre)) > 2)
        return "ERROR: speed, mode and actuators do not share one ordered row";
      ui.setValue(speed, 1);
      return next(7);
    }
    case 7:
      if (!speedAt(10) || !ui.enabled(manual)) return "waiting";
      manual.click();
      return next(12);
    case 12: {
      if (!manualPressed || !["Fill valve", "Drain valve", "Heater"].every((name) => ui.enabled(toggle(name))))
        return "waiting";
      if (!window.__xqCompactSimulation) { window.__xqCompactSimulation = true; return "resize-compact"; }
      if (window.innerWidth > 690) return "waiting";
      const logTop = log.getBoundingClientRect().top;
      for (const c of operatingControls()) {
        const box = ui.box(c);
        if (box.left < -0.5 || box.top < -0.5 || box.right > window.innerWidth + 0.5 || box.bottom > window.innerHeight + 0.5 ||
            box.bottom > logTop + 0.5)
          return "ERROR: operating control not visible at minimum size: " + controlName(c) + " " + JSON.stringify(box);
      }
      if (Array.from(log.querySelectorAll("[aria-label]")).some((e) => ui.shown(e) && ui.label(e) === "Minimum log level"))
        return "waiting";
      for (const name of ["Log settings", "Export CSV", "Clear"]) {
        const action = ui.button(name, log);
        if (!action) return "ERROR: missing compact log action";
        const box = ui.box(action);
        if (box.left < -0.5 || box.top < -0.5 || box.right > window.innerWidth + 0.5 || box.bottom > window.innerHeight + 0.5) {
          window.__xqCompactClipPolls = (window.__xqCompactClipPolls || 0) + 1;
          if (window.__xqCompactClipPolls <= 20) return "waiting";
          return "ERROR: compact log action clipped: " + name + " " + JSON.stringify(box) + " inner=" +
            window.innerWidth + "x" + window.innerHeight;
        }
      }
      turn("Fill valve", true);
      return next(13);
    }
    case 13:
      if (!toggle("Fill valve").checked) return "waiting";
      turn("Heater", true);
      return next(14);
    case 14:
      if (!toggle("Heater").checked) return "waiting";
      turn("Fill valve", false);
      return next(15);
    case 15:
      if (toggle("Fill valve").checked) return "waiting";
      turn("Drain valve", true);
      return next(16);
    case 16:
      if (!toggle("Drain valve").checked) return "waiting";
      turn("Heater", false);
      return next(17);
    case 17: {
      if (toggle("Heater").checked) return "waiting";
      const automatic = ui.button("Automatic");
      if (!ui.enabled(automatic)) return "waiting";
      automatic.click();
      return next(18);
    }
    case 18:
      if (manualPressed || ui.enabled(toggle("Fill valve"))) return "waiting";
      return "reopen";
    case 8: {
      if (!target()) return "ERROR: fixed setpoint lost on close";
      if (toggle("Automatic batches")) return "ERROR: redundant batching control";
      const port = ui.field("Port");
      if (!port) {
        const settings = ui.button("Server settings");
        if (settings) settings.click();
        return "waiting";
      }
      if (port.value !== String(window.__xqSimulationPort)) return "ERROR: port lost on close";
      if (!speedAt(10)) return "ERROR: speed lost on close";
      const close = ui.button("Close");
      if (close) close.click();
      return next(20);
    }
    case 20: {
      const stop = ui.button("Stop server");
      if (ui.button("Close") || !ui.enabled(stop)) return "waiting";
      stop.click();
      return next(9);
    }
    case 9: {
      const start = ui.button("Start server");
      if (!ui.enabled(start)) return "waiting";
      if ((window.__xqSimulationRestarts || 0) === 2) return "passed";
      start.click();
      return next(10);
    }
    case 10:
      if (!ui.enabled(ui.button("Stop server"))) return "waiting";
      return next(11);
    case 11: {
      const stop = ui.button("Stop server");
      if (!target() || meters.length !== 3 || !ui.enabled(stop)) return "waiting";
      window.__xqSimulationRestarts = (window.__xqSimulationRestarts || 0) + 1;
      stop.click();
      return next(9);
    }
    default:
      return "ERROR: unknown simulation test stage";
  }
}

// Main window, once the simulation window passed: its own connection was left alone.
function simulationMainWindow(ui) {
const connect = Array.from(document.querySelectorAll("button")).find((b) => ui.shown(b) && ui.text(b) === "Connect");
return ui.enabled(connect) ? "independent" : "ERROR: simulation changed the main client connection";
}

// What the simulation window shows, for a run that ends waiting.
function simulationReport() {
  return JSON.stringify({ stage: window.__xqSimulationStage, restarts: window.__xqSimulationRestarts,
    text: document.body.innerText.slice(-10000) });
}

xqUi.run(async (ui) => {
  const port = window.__xqSimulationPort;
  await ui.waitFor(() => {
    const answer = simulationMenu(ui);
    if (answer !== "opened" && answer !== "waiting-menu") throw new Error(answer);
    return answer === "opened";
  }, "the Simulation Server menu", ui.hangTimeout).catch((error) => {
    throw /^Timed out/.test(error.message) ? new Error("Simulation Server menu timed out") : error;
  });
  await ui.waitForWindow("simulation", (state) => state.mounted, "the simulation window to mount");
  const step = () => ui.evaluateIn("simulation",
    `(ui, port) => { window.__xqSimulationPort = port; return (${simulationStep})(ui); }`, { args: [port] });
  let answer = "";
  try {
    answer = await ui.waitFor(async () => {
      const now = await step();
      if (now === "resize-compact") {
        await ui.resizeWindow("simulation", 680, 420);
      } else if (now === "reopen") {
        await ui.closeWindow("simulation");
        await ui.waitForWindow("simulation", (state) => !state.open, "the simulation window to close");
        const server = JSON.parse(await ui.native("server-state"));
        if (server.status !== "running") throw new Error("Closing controls changed the running server");
        if (await ui.openWindow("simulation") !== "reused") throw new Error("Simulation window was not reused");
        await ui.evaluateIn("simulation", () => { window.__xqSimulationStage = 8; return "stage 8"; });
      } else if (now !== "waiting") {
        return now;
      }
      return null;
    }, "the simulation window's steps", ui.hangTimeout);
  } catch (error) {
    if (!/^Timed out/.test(error.message)) throw error;
    const shown = await ui.evaluateIn("simulation", simulationReport).catch((e) => e.message);
    throw new Error("Simulation GUI timed out: " + shown + " Main window: " + document.body.innerText.slice(0, 5000));
  }
  if (answer !== "passed") throw new Error(answer);
  const main = simulationMainWindow(ui);
  const detail = "Simulation controls work while the main client stays disconnected, including speed, actuators, " +
    "close/reopen and two restarts: " + main;
  if (main !== "independent") throw new Error(detail);
  return detail;
});
