// The tools self-test (XQ_TORVAN_SELF_TEST set to a name of no other test), run by the program in
// its main window after the helper kit: the Tools menu and its tabs, Settings, the AI/MCP pane and
// the Graph pane, then every detached window opened in turn, and the node shortcuts window closed
// natively and reopened.

// One step of the walk through the Tools menu, tool tabs, Settings and the AI/MCP pane, ending on
// the Graph tab: "waiting" until the next step, "passed", or a text beginning with "ERROR:".
function toolsStep(ui) {
  const stage = window.__xqToolsTestStage || 0;
  const next = (value) => { window.__xqToolsTestStage = value; return "waiting"; };
  const tools = () => Array.from(document.querySelectorAll("button")).find((b) => ui.label(b) === "Tools") || null;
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
      if (["Discovery", "Namespaces", "SecureChannel Info", "Session Info"].some((name) => ui.tab(name)))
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
      const items = Array.from(document.querySelectorAll('[role="menu"] [role="menuitem"]')).filter(ui.shown);
      if (items.length !== 8) return "waiting";
      if (items.map(ui.text).join("|") !==
          "Discovery|Namespaces|SecureChannel Info|Session Info|Value Editor|Simulation Server|Log History|Export Information Model")
        return "ERROR: incorrect Tools menu";
      if (!ui.selected(ui.tab("Explore"))) return "ERROR: menu changed active pane";
      items[0].click();
      return next(2);
    }
    case 2: {
      const input = ui.field("Discovery URL");
      if (!input) return "waiting";
      const tabs = Array.from(document.querySelectorAll('[role="tablist"] [role="tab"]'));
      if (!tabs.length || !ui.named(tabs[tabs.length - 1], "Discovery")) return "ERROR: tool tab position";
      window.__xqDiscoveryTestInput = input;
      ui.setValue(input, retained);
      ui.tab("Explore").click();
      return next(3);
    }
    case 3:
      if (!field || !document.contains(field)) return "ERROR: switching away unmounted an open tool";
      ui.tab("Discovery").click();
      return next(4);
    case 4: {
      if (!ui.selected(ui.tab("Discovery"))) return "waiting";
      if (ui.field("Discovery URL") !== field || field.value !== retained) return "ERROR: open tool lost its form";
      const close = ui.button("Close Discovery");
      if (!close) return "waiting";
      close.click();
      return next(5);
    }
    case 5:
      if (ui.tab("Discovery")) return "waiting";
      if (document.contains(field)) return "ERROR: closing did not unmount the tool";
      if (!ui.selected(ui.tab("Explore"))) return "ERROR: closing the last tool did not select Explore";
      openTools();
      return next(6);
    case 6: {
      const item = ui.menuItem("Namespaces");
      if (!item) return "waiting";
      item.click();
      return next(7);
    }
    case 7: {
      const tab = ui.tab("Namespaces");
      if (!tab) return "waiting";
      ui.key(tab, "Delete");
      return next(8);
    }
    case 8: {
      if (ui.tab("Namespaces")) return "waiting";
      const menu = ui.button("Application menu");
      if (!menu) return "waiting";
      menu.click();
      return next(9);
    }
    case 9: {
      const item = ui.menuItem("Settings");
      if (!item) return "waiting";
      item.click();
      return next(10);
    }
    case 10: {
      const section = ui.region("Settings");
      const pki = ui.field("PKI folder");
      if (!ui.tab("Settings") || !section || !ui.enabled(pki) || !pki.value.trim()) return "waiting";
      if (section.closest('[role="dialog"],dialog,[inert]')) return "ERROR: Settings is not an accessible full pane";
      if (!section.textContent.includes("PKI and application identity")) return "ERROR: missing PKI settings";
      if (section.querySelector('[role="alert"]')) return "ERROR: PKI inspection failed in Settings";
      const close = ui.button("Close Settings");
      if (!close) return "waiting";
      close.click();
      return next(11);
    }
    case 11: {
      if (ui.tab("Settings")) return "waiting";
      const tab = ui.tab("AI/MCP");
      if (!tab) return "ERROR: missing AI/MCP tab";
      tab.click();
      return next(12);
    }
    case 12: {
      if (!ui.region("MCP log")) return "waiting";
      if (!ui.frame("Server status") || !ui.frame("Access rights")) return "ERROR: incomplete AI/MCP pane";
      const graph = ui.tab("Graph");
      if (!graph) return "ERROR: missing graph tab";
      window.dispatchEvent(new ErrorEvent("error", { message: "ResizeObserver loop completed with undelivered notifications." }));
      graph.click();
      return "passed";
    }
    default:
      return "ERROR: unknown tools stage";
  }
}

xqUi.run(async (ui) => {
  const walked = await ui.waitFor(() => { const answer = toolsStep(ui); return answer !== "waiting" && answer; },
    "the Tools menu walk", ui.hangTimeout).catch(() => "Tools navigation timed out");
  if (walked !== "passed") throw new Error(walked);
  await ui.native("tools-passed");
  await ui.waitFor(() => document.querySelector(".xq-graph-pane") || document.querySelector(".xq-empty-pane"),
    "the Graph pane", ui.hangTimeout).catch(() => { throw new Error("Graph View lazy chunk did not mount"); });
  if (!(await ui.windowState("main")).chrome) throw new Error("Window chrome is not positioned");
  await ui.resizeWindow("main", 940, 610);
  for (const view of ["datachange", "log", "event-history", "node-shortcuts"]) {
    await ui.openWindow(view);
    await ui.waitForWindow(view, (state) => state.mounts >= 1, `the ${view} window to mount`);
  }
  await ui.closeWindow("node-shortcuts");
  await ui.waitForWindow("node-shortcuts", (state) => !state.open, "the node shortcuts window to close", { timeout: 2500 })
    .catch(() => { throw new Error("Node shortcuts window did not close"); });
  // Reopening reloads it: a second mount.
  await ui.openWindow("node-shortcuts");
  await ui.waitForWindow("node-shortcuts", (state) => state.mounted && state.mounts >= 2, "the node shortcuts window to mount again");
  return "all detached frontends mounted; node shortcuts closed and reopened";
});
