// The self-test page scripts. Each is one expression; the helpers that open every script find
// controls the way a user does and change fields the way typing does (the input element's own
// value setter, then "input" and "change" events that bubble), so React sees a real edit.
#include "bridge/self_test_scripts.hpp"

#include <string>

namespace xq::torvan {

namespace {

// Shared by every script: the body follows these lines inside one arrow function.
constexpr char kHelpers[] = R"js(
const xqText = (e) => ((e && e.textContent) || "").replace(/\s+/g, " ").trim();
const xqLabel = (e) => ((e && e.getAttribute("aria-label")) || "").trim();
const xqShown = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
const xqNamed = (e, name) => xqLabel(e) === name || xqText(e) === name;
const xqButton = (name, root = document) => Array.from(root.querySelectorAll('button,[role="button"]'))
  .find((b) => xqShown(b) && xqNamed(b, name)) || null;
const xqEnabled = (e) => !!e && !e.disabled && e.getAttribute("aria-disabled") !== "true";
const xqField = (name) => {
  for (const l of document.querySelectorAll("label")) {
    if (xqText(l).replace(/\s*\*$/, "") !== name) continue;
    const id = l.getAttribute("for");
    const input = id ? document.getElementById(id) : l.querySelector("input,textarea,select");
    if (input) return input;
  }
  return Array.from(document.querySelectorAll("input,textarea")).find((i) => xqLabel(i) === name) || null;
};
const xqSet = (input, value) => {
  const prototype = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(prototype, "value").set.call(input, String(value));
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.dispatchEvent(new Event("change", { bubbles: true }));
};
const xqKey = (e, key) => {
  e.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  e.dispatchEvent(new KeyboardEvent("keyup", { key, bubbles: true }));
};
const xqTab = (name) => Array.from(document.querySelectorAll('[role="tab"]')).find((t) => xqNamed(t, name)) || null;
const xqSelected = (e) => !!e && e.getAttribute("aria-selected") === "true";
const xqRegion = (name, root = document) => Array.from(root.querySelectorAll('section,[role="region"]'))
  .find((s) => xqLabel(s) === name) || null;
const xqFrame = (name) => Array.from(document.querySelectorAll("fieldset")).find((f) => {
  const legend = Array.from(f.children).find((c) => c.tagName === "LEGEND");
  return !!legend && xqText(legend) === name;
}) || null;
const xqMenuItem = (name) => Array.from(document.querySelectorAll('[role="menuitem"]'))
  .find((m) => xqShown(m) && xqText(m) === name) || null;
const xqBox = (e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
};
const xqCentre = (e) => { const r = e.getBoundingClientRect(); return r.top + r.height / 2; };
)js";

constexpr char kToolsScript[] = R"js(
const stage = window.__xqToolsTestStage || 0;
const next = (value) => { window.__xqToolsTestStage = value; return "waiting"; };
const tools = () => Array.from(document.querySelectorAll("button")).find((b) => xqLabel(b) === "Tools") || null;
const openTools = () => { const t = tools(); if (t && t.getAttribute("aria-expanded") !== "true") t.click(); };
const field = window.__xqDiscoveryTestInput;
const retained = "opc.tcp://localhost:48888/retained";
switch (stage) {
  case 0: {
    const button = tools();
    if (!button) return "waiting";
    if (window.__xqTypographyTest === undefined) {
      window.__xqTypographyTest = "waiting";
      const faces = ['13px "xq Inter"', 'italic 13px "xq Inter"', '13px "xq Commit Mono"'];
      Promise.all(faces.map((face) => document.fonts.load(face, "69ij"))).then((loaded) => {
        window.__xqTypographyTest = loaded.every((faceList) => faceList.length > 0)
          ? "ready" : "ERROR: a bundled application font is missing";
      }, (error) => {
        window.__xqTypographyTest = "ERROR: bundled font loading: " + String((error && error.message) || error);
      });
      return "waiting";
    }
    if (window.__xqTypographyTest === "waiting") return "waiting";
    if (window.__xqTypographyTest !== "ready") return window.__xqTypographyTest;
    if (Math.abs(button.parentElement.getBoundingClientRect().right - button.getBoundingClientRect().right) > 12)
      return "ERROR: Tools is not right aligned";
    if (["Discovery", "Namespaces", "SecureChannel Info", "Session Info"].some((name) => xqTab(name)))
      return "ERROR: tool tabs start open";
    if (window.xqPlatform === "macos") {
      const root = document.documentElement;
      if (root.scrollWidth > root.clientWidth) return "ERROR: the window scrolls sideways";
      if (root.scrollHeight > root.clientHeight) return "ERROR: the window scrolls as a whole";
    }
    openTools();
    return next(1);
  }
  case 1: {
    const items = Array.from(document.querySelectorAll('[role="menu"] [role="menuitem"]')).filter(xqShown);
    if (items.length !== 8) return "waiting";
    if (items.map(xqText).join("|") !==
        "Discovery|Namespaces|SecureChannel Info|Session Info|Value Editor|Simulation Server|Log History|Export Information Model")
      return "ERROR: incorrect Tools menu";
    if (!xqSelected(xqTab("Explore"))) return "ERROR: menu changed active pane";
    items[0].click();
    return next(2);
  }
  case 2: {
    const input = xqField("Discovery URL");
    if (!input) return "waiting";
    const tabs = Array.from(document.querySelectorAll('[role="tablist"] [role="tab"]'));
    if (!tabs.length || !xqNamed(tabs[tabs.length - 1], "Discovery")) return "ERROR: tool tab position";
    window.__xqDiscoveryTestInput = input;
    xqSet(input, retained);
    xqTab("Explore").click();
    return next(3);
  }
  case 3:
    if (!field || !document.contains(field)) return "ERROR: switching away unmounted an open tool";
    xqTab("Discovery").click();
    return next(4);
  case 4: {
    if (!xqSelected(xqTab("Discovery"))) return "waiting";
    if (xqField("Discovery URL") !== field || field.value !== retained) return "ERROR: open tool lost its form";
    const close = xqButton("Close Discovery");
    if (!close) return "waiting";
    close.click();
    return next(5);
  }
  case 5:
    if (xqTab("Discovery")) return "waiting";
    if (document.contains(field)) return "ERROR: closing did not unmount the tool";
    if (!xqSelected(xqTab("Explore"))) return "ERROR: closing the last tool did not select Explore";
    openTools();
    return next(6);
  case 6: {
    const item = xqMenuItem("Namespaces");
    if (!item) return "waiting";
    item.click();
    return next(7);
  }
  case 7: {
    const tab = xqTab("Namespaces");
    if (!tab) return "waiting";
    xqKey(tab, "Delete");
    return next(8);
  }
  case 8: {
    if (xqTab("Namespaces")) return "waiting";
    const menu = xqButton("Application menu");
    if (!menu) return "waiting";
    menu.click();
    return next(9);
  }
  case 9: {
    const item = xqMenuItem("Settings");
    if (!item) return "waiting";
    item.click();
    return next(10);
  }
  case 10: {
    const section = xqRegion("Settings");
    const pki = xqField("PKI folder");
    if (!xqTab("Settings") || !section || !xqEnabled(pki) || !pki.value.trim()) return "waiting";
    if (section.closest('[role="dialog"],dialog,[inert]')) return "ERROR: Settings is not an accessible full pane";
    if (!section.textContent.includes("PKI and application identity")) return "ERROR: missing PKI settings";
    if (section.querySelector('[role="alert"]')) return "ERROR: PKI inspection failed in Settings";
    const close = xqButton("Close Settings");
    if (!close) return "waiting";
    close.click();
    return next(11);
  }
  case 11: {
    if (xqTab("Settings")) return "waiting";
    const tab = xqTab("AI/MCP");
    if (!tab) return "ERROR: missing AI/MCP tab";
    tab.click();
    return next(12);
  }
  case 12: {
    if (!xqRegion("MCP log")) return "waiting";
    if (!xqFrame("Server status") || !xqFrame("Access rights")) return "ERROR: incomplete AI/MCP pane";
    const graph = xqTab("Graph");
    if (!graph) return "ERROR: missing graph tab";
    window.dispatchEvent(new ErrorEvent("error", { message: "ResizeObserver loop completed with undelivered notifications." }));
    graph.click();
    return "passed";
  }
  default:
    return "ERROR: unknown tools stage";
}
)js";

constexpr char kGraphPaneScript[] =
    "document.querySelector('.xq-graph-pane')||document.querySelector('.xq-empty-pane')?'graph-loaded':'missing-graph-"
    "pane'";

constexpr char kSimulationMenuScript[] = R"js(
if (!document.querySelector('[role="tablist"]')) return "missing-tabs";
if (xqTab("Simulation Server")) return "simulation-still-a-tab";
const item = xqMenuItem("Simulation Server");
if (item) { item.click(); return "opened"; }
const tools = Array.from(document.querySelectorAll("button")).find((b) => xqLabel(b) === "Tools");
if (!tools) return "missing-tools-menu";
if (tools.getAttribute("aria-expanded") !== "true") tools.click();
return "waiting-menu";
)js";

constexpr char kSimulationScript[] = R"js(
if (!document.body) return "waiting";
const stage = window.__xqSimulationStage || 0;
const next = (value) => { window.__xqSimulationStage = value; return "waiting"; };
const speeds = [1, 10, 100];
const readings = xqRegion("Simulation readings");
const log = xqRegion("Simulation server log");
const divider = Array.from(document.querySelectorAll('[role="separator"]'))
  .find((s) => xqLabel(s) === "Resize simulation server log") || null;
const speed = xqField("Simulation speed");
const speedAt = (value) => !!speed && speeds[Number(speed.value)] === value;
const controls = readings && xqRegion("Distillery controls", readings);
const meters = controls ? Array.from(controls.querySelectorAll('[role="meter"]')).filter(xqShown) : [];
const dashboard = readings && xqRegion("Distillery process dashboard", readings);
const diagram = dashboard && dashboard.querySelector('svg[role="img"]');
const toggle = (name) => Array.from(document.querySelectorAll('input[role="switch"],input[type="checkbox"]'))
  .find((i) => xqLabel(i) === name) || null;
// Switches an actuator to a position; one that is there already is left alone.
const turn = (name, on) => { const t = toggle(name); if (t.checked !== on) t.click(); };
const manual = xqButton("Manual Control");
const manualPressed = !!manual && manual.getAttribute("aria-pressed") === "true";
const toolbar = Array.from(document.querySelectorAll('[role="toolbar"]'))
  .find((t) => xqLabel(t) === "Simulation operating controls") || null;
const operatingControls = () => toolbar ? Array.from(toolbar.querySelectorAll('button,input,[role="slider"]'))
  .filter((c) => c.getBoundingClientRect().width > 0 || c.getBoundingClientRect().height > 0) : [];
const controlName = (c) => xqLabel(c) || c.getAttribute("type") || xqText(c);
const logScroller = log && log.querySelector(".MuiDataGrid-virtualScroller");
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
    const settings = xqButton("Server settings");
    if (!settings) return "waiting";
    settings.click();
    return next(1);
  }
  case 1: {
    const port = xqField("Port");
    if (!port || !speed) return "waiting";
    if (port.closest("[inert]")) return "ERROR: Simulation pane is blocked while disconnected";
    if (!readings || !log || !divider) return "ERROR: missing separate simulation panes";
    if (!diagram) return "ERROR: process diagram is hidden while disconnected";
    const processFrame = xqFrame("Process Simulation");
    if (!processFrame || !processFrame.contains(diagram)) return "ERROR: missing process simulation frame";
    const d = diagram.getBoundingClientRect();
    const r = readings.getBoundingClientRect();
    if (!(d.width > 0 && d.height > 0) || d.top < r.top - 0.5 || d.bottom > r.bottom + 0.5 || d.left < r.left - 0.5 ||
        d.right > r.right + 0.5)
      return "ERROR: process diagram is outside the initial visible controls area";
    const settings = xqButton("Server settings");
    if (!settings) return "ERROR: missing server configuration shortcut";
    if (xqButton("Connect to simulation")) return "ERROR: redundant connection button";
    const before = settings.previousElementSibling;
    if (!before || !xqNamed(before, "Start server")) return "ERROR: settings not beside server toggle";
    const serverFrame = xqFrame("OPC UA Server");
    const processControl = xqFrame("Process Control");
    if (!serverFrame || !serverFrame.contains(settings) || !serverFrame.contains(before) || !processControl ||
        !processControl.contains(speed))
      return "ERROR: missing server and process frames";
    if (serverFrame.getBoundingClientRect().right > processControl.getBoundingClientRect().left + 0.5)
      return "ERROR: process controls are not to the right of server controls";
    const named = (root, name) => Array.from(root.querySelectorAll("[aria-label],h1,h2,h3,h4,h5,h6,legend"))
      .some((e) => xqNamed(e, name));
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
    xqKey(divider, "ArrowUp");
    xqSet(port, window.__xqSimulationPort);
    xqSet(speed, 0);
    return next(2);
  }
  case 2: {
    const close = xqButton("Close");
    if (close) { close.click(); return "waiting"; }
    const start = xqButton("Start server");
    if (!xqEnabled(start)) return "waiting";
    if (!log || log.getBoundingClientRect().height < window.__xqSimulationLogHeight + 6)
      return "ERROR: simulation log divider does not resize the pane";
    start.click();
    const now = xqField("Simulation speed");
    if (!xqEnabled(now)) return "ERROR: speed is disabled during startup";
    xqSet(now, 2);
    return next(3);
  }
  case 3: {
    const rows = log ? log.querySelectorAll('[role="row"][data-rowindex]') : [];
    if (!rows.length || !xqEnabled(xqButton("Stop server"))) return "waiting";
    for (const column of ["timestamp", "level", "category", "message"])
      if (!log.querySelector('[role="columnheader"][data-field="' + column + '"]'))
        return "ERROR: simulation does not use the shared log table";
    const header = log.querySelector('[role="columnheader"][data-field="message"]');
    if (!Array.from(header.querySelectorAll("[aria-label]")).some((e) => xqLabel(e) === "Log controls"))
      return "ERROR: simulation log controls are not integrated into its header";
    if (xqButton("Start server")) return "ERROR: start and stop must be one button";
    return next(4);
  }
  case 4:
    if (meters.length !== 3) return "waiting";
    if (xqField("Setpoint") || xqButton("Apply setpoint") || xqButton("Reset simulation speed to 1×"))
      return "ERROR: obsolete adjustable control";
    for (let i = 0; i < 16; i++) xqKey(divider, "ArrowUp");
    return next(6);
  case 6: {
    const kettle = meters.find((m) => xqLabel(m) === "Kettle temperature");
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
    const bar = xqBox(toolbar);
    for (const c of operatingControls()) {
      const box = xqBox(c);
      if (box.top < bar.top - 0.5 || box.bottom > bar.bottom + 0.5 || box.left < -0.5 || box.right > window.innerWidth + 0.5)
        return "ERROR: operating control clipped: " + controlName(c) + " " +
          JSON.stringify({ control: box, toolbar: bar, width: window.innerWidth });
    }
    const logScroll = scrollsApart(logScroller, readings);
    if (!logScroll.moved || !logScroll.still) return "ERROR: server log does not scroll independently";
    if (toggle("Automatic batches")) return "ERROR: redundant batching control";
    const group = (name) => Array.from(document.querySelectorAll('[role="group"]')).find((g) => xqLabel(g) === name);
    const row = [speed.closest('[role="group"]'), group("Control mode"), group("Actuators")];
    if (row.some((e) => !e) || !(row[0].getBoundingClientRect().left < row[1].getBoundingClientRect().left &&
                                 row[1].getBoundingClientRect().left < row[2].getBoundingClientRect().left) ||
        Math.max(...row.map(xqCentre)) - Math.min(...row.map(xqCentre)) > 2)
      return "ERROR: speed, mode and actuators do not share one ordered row";
    xqSet(speed, 1);
    return next(7);
  }
  case 7:
    if (!speedAt(10) || !xqEnabled(manual)) return "waiting";
    manual.click();
    return next(12);
  case 12: {
    if (!manualPressed || !["Fill valve", "Drain valve", "Heater"].every((name) => xqEnabled(toggle(name))))
      return "waiting";
    if (!window.__xqCompactSimulation) { window.__xqCompactSimulation = true; return "resize-compact"; }
    if (window.innerWidth > 690) return "waiting";
    const logTop = log.getBoundingClientRect().top;
    for (const c of operatingControls()) {
      const box = xqBox(c);
      if (box.left < -0.5 || box.top < -0.5 || box.right > window.innerWidth + 0.5 || box.bottom > window.innerHeight + 0.5 ||
          box.bottom > logTop + 0.5)
        return "ERROR: operating control not visible at minimum size: " + controlName(c) + " " + JSON.stringify(box);
    }
    if (Array.from(log.querySelectorAll("[aria-label]")).some((e) => xqShown(e) && xqLabel(e) === "Minimum log level"))
      return "waiting";
    for (const name of ["Log settings", "Export CSV", "Clear"]) {
      const action = xqButton(name, log);
      if (!action) return "ERROR: missing compact log action";
      const box = xqBox(action);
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
    const automatic = xqButton("Automatic");
    if (!xqEnabled(automatic)) return "waiting";
    automatic.click();
    return next(18);
  }
  case 18:
    if (manualPressed || xqEnabled(toggle("Fill valve"))) return "waiting";
    return "reopen";
  case 8: {
    if (!target()) return "ERROR: fixed setpoint lost on close";
    if (toggle("Automatic batches")) return "ERROR: redundant batching control";
    const port = xqField("Port");
    if (!port) {
      const settings = xqButton("Server settings");
      if (settings) settings.click();
      return "waiting";
    }
    if (port.value !== String(window.__xqSimulationPort)) return "ERROR: port lost on close";
    if (!speedAt(10)) return "ERROR: speed lost on close";
    const close = xqButton("Close");
    if (close) close.click();
    return next(20);
  }
  case 20: {
    const stop = xqButton("Stop server");
    if (xqButton("Close") || !xqEnabled(stop)) return "waiting";
    stop.click();
    return next(9);
  }
  case 9: {
    const start = xqButton("Start server");
    if (!xqEnabled(start)) return "waiting";
    if ((window.__xqSimulationRestarts || 0) === 2) return "passed";
    start.click();
    return next(10);
  }
  case 10:
    if (!xqEnabled(xqButton("Stop server"))) return "waiting";
    return next(11);
  case 11: {
    const stop = xqButton("Stop server");
    if (!target() || meters.length !== 3 || !xqEnabled(stop)) return "waiting";
    window.__xqSimulationRestarts = (window.__xqSimulationRestarts || 0) + 1;
    stop.click();
    return next(9);
  }
  default:
    return "ERROR: unknown simulation test stage";
}
)js";

constexpr char kSimulationMainWindowScript[] = R"js(
const connect = Array.from(document.querySelectorAll("button")).find((b) => xqShown(b) && xqText(b) === "Connect");
return xqEnabled(connect) ? "independent" : "ERROR: simulation changed the main client connection";
)js";

constexpr char kRetryButtonScript[] = R"js(
const button = Array.from(document.querySelectorAll("button")).find((b) => xqShown(b) && xqText(b) === "Automatic Retry");
if (!button) return "waiting";
const box = button.getBoundingClientRect();
if (Math.abs(box.width - 120) > 0.5 || Math.abs(box.height - 28) > 0.5) return "connection-button-size";
const style = getComputedStyle(button);
const left = parseFloat(style.paddingLeft);
const right = parseFloat(style.paddingRight);
if (!(left >= 10) || !(right >= 10)) return "connection-button-padding";
const label = button.querySelector(".xq-connection-button-label");
const icon = button.querySelector(".MuiButton-endIcon") || button.querySelector("svg");
if (!label || !icon) return "connection-button-overflow";
const l = label.getBoundingClientRect();
const i = icon.getBoundingClientRect();
if (l.left < box.left + left - 0.5 || i.right > box.right - right + 0.5 || l.right > i.left + 0.5 || l.height > box.height + 0.5)
  return "connection-button-overflow";
const centre = xqCentre(button);
if (Math.abs(xqCentre(label) - centre) > 0.5 || Math.abs(xqCentre(icon) - centre) > 0.5) return "connection-button-not-centered";
return "retrying";
)js";

constexpr char kSecondWindowScript[] = R"js(
const byText = (name) => Array.from(document.querySelectorAll("button")).find((b) => xqShown(b) && xqText(b) === name) || null;
const connect = byText("Connect");
const connection = byText("Connection");
const tools = Array.from(document.querySelectorAll("button")).find((b) => xqLabel(b) === "Tools");
if (!connect || !connection || !tools) return "changed";
if (byText("Simulation Server") || byText("Export")) return "tools-actions-still-in-tab-bar";
const attributes = xqRegion("Node attributes");
if (Array.from(document.querySelectorAll(".xq-attribute-line")).some(xqShown) || (attributes && xqShown(attributes)))
  return "disconnected-attributes-not-empty";
const height = (e) => e.getBoundingClientRect().height;
const treeRow = Array.from(document.querySelectorAll(".xq-tree-row")).find(xqShown);
const tableRows = Array.from(document.querySelectorAll('[role="grid"] [role="row"][data-rowindex]')).filter(xqShown);
const headers = Array.from(document.querySelectorAll('[role="grid"] [role="columnheader"]')).filter(xqShown);
if (!treeRow || Math.abs(height(treeRow) - 28) > 0.5 || tableRows.some((r) => Math.abs(height(r) - height(treeRow)) > 0.5) ||
    headers.some((h) => Math.abs(height(h) - 32) > 0.5))
  return "table-density-does-not-match-tree";
const label = connect.querySelector(".xq-connection-button-label");
const icon = connect.querySelector(".MuiButton-endIcon") || connect.querySelector("svg");
const centre = xqCentre(connection);
if (!label || !icon || Math.abs(xqCentre(label) - centre) > 0.5 || Math.abs(xqCentre(icon) - centre) > 0.5 ||
    getComputedStyle(label).lineHeight !== getComputedStyle(connection).lineHeight)
  return "connection-button-differs-from-settings";
return "independent";
)js";

std::string script(char const* body) { return std::string("(() => {") + kHelpers + body + "})()"; }

// Built once during static initialisation, before the views below that point into them.
std::string const toolsText = script(kToolsScript);
std::string const simulationMenuText = script(kSimulationMenuScript);
std::string const simulationText = script(kSimulationScript);
std::string const simulationMainWindowText = script(kSimulationMainWindowScript);
std::string const retryButtonText = script(kRetryButtonScript);
std::string const secondWindowText = script(kSecondWindowScript);

}  // namespace

std::string_view const toolsSelfTestScript{toolsText};
std::string_view const graphPaneSelfTestScript{kGraphPaneScript};
std::string_view const simulationMenuSelfTestScript{simulationMenuText};
std::string_view const simulationSelfTestScript{simulationText};
std::string_view const simulationMainWindowSelfTestScript{simulationMainWindowText};
std::string_view const retryButtonSelfTestScript{retryButtonText};
std::string_view const secondWindowSelfTestScript{secondWindowText};

}  // namespace xq::torvan
