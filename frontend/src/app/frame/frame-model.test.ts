import { describe, expect, it } from "vitest";
import {
  applicationMenuEntries,
  closeToolPane,
  connectionButtonState,
  connectionNote,
  contentColumns,
  disconnectedOverlayApplies,
  isConnectionPending,
  isNewWindowShortcut,
  openToolPane,
  paneTabs,
  profileText,
  resizeTreeWidth,
  securitySummary,
  showsTree,
  titleBarPlatform,
  titleBarPressMessage,
  titleBarVariant,
  type ApplicationMenuEntry,
  type PaneSelection,
  type PaneValue,
} from "./frame-model";
import type { ConnectionActivity, ConnectionState } from "../../connection";

describe("pane tabs", () => {
  it("lists the fixed panes in order, then the open tools in the order they were opened", () => {
    const labels = paneTabs(["session", "discovery", "fx", "node"]).map((tab) => `${tab.label}${tab.closable ? "×" : ""}`);
    // "fx" has no tab, and a fixed pane handed in as a tool does not get a second tab.
    expect(labels).toEqual([
      "Explore",
      "DataChange",
      "Events",
      "Graph",
      "History",
      "AI/MCP",
      "Performance",
      "Session Info×",
      "Discovery×",
    ]);
  });

  const d: PaneValue = "discovery";
  const n: PaneValue = "namespaces";
  const s: PaneValue = "session";
  it.each<[string, PaneSelection, PaneValue, PaneSelection]>([
    ["the active middle one: the one before it", { active: n, openTools: [d, n, s] }, n, { active: d, openTools: [d, s] }],
    ["the active first one: the new first", { active: d, openTools: [d, n, s] }, d, { active: n, openTools: [n, s] }],
    ["the active last one: the one before it", { active: s, openTools: [d, n, s] }, s, { active: n, openTools: [d, n] }],
    ["the only one: Explore", { active: d, openTools: [d] }, d, { active: "node", openTools: [] }],
    ["an inactive one: the selection stays", { active: "graph", openTools: [d, n] }, d, { active: "graph", openTools: [n] }],
    ["one that is not open: nothing changes", { active: d, openTools: [d] }, s, { active: d, openTools: [d] }],
  ])("closing %s", (_case, selection, tool, expected) => {
    expect(closeToolPane(selection, tool)).toEqual(expected);
  });

  it("opening appends a tool once and makes it active", () => {
    const once = openToolPane({ active: "node", openTools: [d] }, n);
    expect(once).toEqual({ active: n, openTools: [d, n] });
    expect(openToolPane({ ...once, active: "graph" }, d)).toEqual({ active: d, openTools: [d, n] });
  });
});

describe("work area", () => {
  it.each<[PaneValue, boolean, boolean]>([
    // pane, shows the tree, covered while disconnected
    ["node", true, true],
    ["graph", true, true],
    ["data-change", true, true],
    ["events", true, true],
    ["history", true, true],
    ["mcp", true, true],
    ["performance", true, true],
    ["namespaces", false, true],
    ["session", false, true],
    ["discovery", false, false],
    ["settings", false, false],
    ["value-editor", false, false],
  ])("%s: tree %s, disconnected overlay %s", (pane, tree, overlay) => {
    expect(showsTree(pane)).toBe(tree);
    expect(disconnectedOverlayApplies(false, pane)).toBe(overlay);
    expect(disconnectedOverlayApplies(true, pane)).toBe(false);
  });

  it.each([
    [280, 8, 288],
    [280, -200, 160],
    [500, 64, 520],
    [160, -1, 160],
  ])("a tree of %i pixels moved by %i is %i wide", (width, delta, expected) => {
    expect(resizeTreeWidth(width, delta)).toBe(expected);
  });

  it("gives the tree, splitter and detail their columns, or the detail alone", () => {
    expect(contentColumns(true, 300)).toBe("300px 8px minmax(0, 1fr)");
    expect(contentColumns(false, 300)).toBe("minmax(0, 1fr)");
  });
});

describe("connection button", () => {
  it.each<[ConnectionState, ConnectionActivity | undefined, string, string, boolean, boolean]>([
    ["disconnected", undefined, "Connect", "Disconnected — click to connect.", false, false],
    ["connecting", undefined, "Cancel", "Connecting — click to cancel.", true, false],
    ["reconnecting", undefined, "Automatic Retry", "Retrying connection — click to cancel.", true, false],
    ["connected", undefined, "Disconnect", "Connected — click to disconnect.", false, false],
    ["error", undefined, "Retry", "Connection failed — see log. Click to retry.", false, false],
    // The activity wins over the state it is leaving.
    ["connecting", "cancelling", "Cancel…", "Cancelling connection…", true, true],
    ["connected", "disconnecting", "Disconnect…", "Disconnecting…", true, true],
    ["disconnected", "connecting", "Cancel", "Connecting — click to cancel.", true, false],
  ])("%s with activity %s reads %s", (state, activity, label, title, pending, disabled) => {
    expect(connectionButtonState(state, activity)).toMatchObject({ label, title, pending, disabled });
  });

  it.each<[boolean, ConnectionState, ConnectionActivity | undefined, boolean]>([
    [false, "disconnected", undefined, false],
    [true, "disconnected", undefined, true],
    [false, "connecting", undefined, true],
    [false, "reconnecting", undefined, true],
    [false, "connected", undefined, false],
    [false, "error", "connecting", true],
  ])("busy %s in %s (activity %s) locks the location: %s", (busy, state, activity, pending) => {
    expect(isConnectionPending(busy, state, activity)).toBe(pending);
  });
});

describe("location field", () => {
  const policy = "http://opcfoundation.org/UA/SecurityPolicy#";
  it.each([
    [`${policy}Basic256Sha256`, "username", "", "#Basic256Sha256 / Username"],
    [`${policy}Basic256Sha256`, "username", "operator", "#Basic256Sha256 / operator"],
    [`${policy}None`, "anonymous", undefined, "#None / Anonymous"],
    ["", "certificate", undefined, "#None / Cert"],
    [`${policy}`, "issued", undefined, "#None / Token"],
    ["urn:no-fragment", "anonymous", undefined, "#urn:no-fragment / Anonymous"],
  ])("%s with %s %s reads %s", (securityPolicyUri, userIdentityType, username, text) => {
    expect(securitySummary({ securityPolicyUri, userIdentityType, username }).text).toBe(text);
  });

  it("names a recent connection by name and endpoint, or by endpoint alone", () => {
    expect(profileText({ id: "1", name: "Plant", endpointUrl: "opc.tcp://plant:4840" })).toBe(
      "Plant — opc.tcp://plant:4840",
    );
    expect(profileText({ id: "2", name: "", endpointUrl: "opc.tcp://plant:4840" })).toBe("opc.tcp://plant:4840");
  });
});

describe("title bar", () => {
  it.each([
    ["macos", "macos", false, false, false],
    ["windows", "windows", true, true, true],
    ["linux", "other", true, true, false],
    [undefined, "other", true, true, false],
  ])("platform %s: %s, window buttons %s, Ctrl+N %s, pin %s", (global, platform, buttons, shortcut, pin) => {
    const resolved = titleBarPlatform(global);
    expect(resolved).toBe(platform);
    expect(titleBarVariant(resolved)).toEqual({
      windowButtons: buttons,
      handlesNewWindowShortcut: shortcut,
      pinToTaskbar: pin,
    });
  });

  it.each([
    [{ key: "n", ctrlKey: true, altKey: false, shiftKey: false }, true],
    [{ key: "N", ctrlKey: true, altKey: false, shiftKey: false }, true],
    [{ key: "n", ctrlKey: true, altKey: true, shiftKey: false }, false],
    [{ key: "N", ctrlKey: true, altKey: false, shiftKey: true }, false],
    [{ key: "n", ctrlKey: false, altKey: false, shiftKey: false }, false],
    [{ key: "m", ctrlKey: true, altKey: false, shiftKey: false }, false],
  ])("%o is the new-window shortcut: %s", (key, expected) => {
    expect(isNewWindowShortcut(key)).toBe(expected);
  });

  it.each([
    [{ button: 0, detail: 1, screenX: 10.6, screenY: 20.4, onInteractive: false }, "drag-start:11:20"],
    [{ button: 0, detail: 1, screenX: -5.2, screenY: 7, onInteractive: false }, "drag-start:-5:7"],
    [{ button: 0, detail: 2, screenX: 10, screenY: 20, onInteractive: false }, "toggle-maximize"],
    [{ button: 0, detail: 1, screenX: 10, screenY: 20, onInteractive: true }, null],
    [{ button: 0, detail: 2, screenX: 10, screenY: 20, onInteractive: true }, null],
    [{ button: 2, detail: 1, screenX: 10, screenY: 20, onInteractive: false }, null],
  ])("press %o posts %s", (press, message) => {
    expect(titleBarPressMessage(press)).toBe(message);
  });
});

describe("application menu", () => {
  const shape = (entries: ApplicationMenuEntry[]) =>
    entries.map((entry) => (entry.kind === "divider" ? "—" : `${entry.label}${entry.checked ? " ✓" : ""}`));

  it.each([
    [
      "other",
      null,
      "system",
      ["New Window", "—", "Settings", "—", "System Default ✓", "Light", "Dark", "—", "About xq\\Torvan"],
    ],
    [
      "windows",
      { version: "2.0.0", downloadUrl: "https://example.test/2.0.0" },
      "dark",
      [
        "Download xq\\Torvan 2.0.0",
        "New Window",
        "Pin to Taskbar",
        "—",
        "Settings",
        "—",
        "System Default",
        "Light",
        "Dark ✓",
        "—",
        "About xq\\Torvan",
      ],
    ],
  ] as const)("on %s with release %o and %s", (platform, release, appearance, expected) => {
    expect(shape(applicationMenuEntries(platform, release, appearance))).toEqual(expected);
  });

  it("maps each entry to its action", () => {
    const actions = Object.fromEntries(
      applicationMenuEntries("windows", { version: "2.0.0", downloadUrl: "https://example.test/d" }, "light")
        .filter((entry) => entry.kind === "item")
        .map((entry) => [entry.label, entry.action]),
    );
    expect(actions).toEqual({
      "Download xq\\Torvan 2.0.0": { kind: "download", url: "https://example.test/d" },
      "New Window": { kind: "window", message: "new-window" },
      "Pin to Taskbar": { kind: "window", message: "pin-to-taskbar" },
      Settings: { kind: "settings" },
      "System Default": { kind: "appearance", value: "system" },
      Light: { kind: "appearance", value: "light" },
      Dark: { kind: "appearance", value: "dark" },
      "About xq\\Torvan": { kind: "window", message: "about" },
    });
  });
});

describe("connectionNote", () => {
  it.each([
    ["connected", 0, false, null],
    ["connected", 5000, false, "The server has not answered for 5 s"],
    ["connected", 6999, false, "The server has not answered for 6 s"],
    ["connected", 1, false, "The server has not answered for 1 s"],
    ["reconnecting", 0, true, "The connection to the server was lost. Retrying…"],
    ["reconnecting", 0, false, null],
    ["reconnecting", 8000, true, "The connection to the server was lost. Retrying…"],
    ["disconnected", 8000, true, null],
    ["error", 0, true, null],
  ] as const)("%s, silent %d ms, lost %s: %j", (state, silentForMs, lost, note) => {
    expect(connectionNote(state, silentForMs, lost)).toBe(note);
  });
});
