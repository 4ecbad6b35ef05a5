import { describe, expect, it } from "vitest";
import {
  addWhitelistNode,
  alertText,
  defaultAccessPolicy,
  emptyWhitelistMessage,
  formFromSettings,
  hostStateChanged,
  localTokenWarning,
  mcpSettingsFrom,
  movedRatio,
  portRangeMessage,
  savedSettings,
  settingsText,
  showsTokenField,
  startParameters,
  statusError,
  tokenWarning,
  urlFields,
  defaultMcpState,
  type McpAccessRule,
  type McpForm,
} from "./mcp-form";

const form = (change: Partial<McpForm> = {}): McpForm => ({
  portText: "8765",
  allowRemote: false,
  requireToken: true,
  access: defaultAccessPolicy(),
  ...change,
});

const whitelist = (nodes: string[]): McpAccessRule => ({
  mode: "whitelist",
  nodes: nodes.map((nodeId) => ({ nodeId, recursive: false })),
});

describe("the start parameters", () => {
  it.each([
    ["a valid form", form(), { port: 8765, allowRemote: false, requireToken: true }],
    ["the lowest port", form({ portText: "1024" }), { port: 1024 }],
    ["the highest port", form({ portText: "65535" }), { port: 65535 }],
    ["remote access enforces the token", form({ allowRemote: true, requireToken: false }), { allowRemote: true, requireToken: true }],
    ["a local server without token", form({ requireToken: false }), { requireToken: false }],
    ["port 1023", form({ portText: "1023" }), portRangeMessage],
    ["port 70000", form({ portText: "70000" }), portRangeMessage],
    ["a fractional port", form({ portText: "8765.5" }), portRangeMessage],
    ["an empty port", form({ portText: "" }), portRangeMessage],
    ["an empty read whitelist", form({ access: { ...defaultAccessPolicy(), read: whitelist([]) } }), emptyWhitelistMessage],
    ["an empty methods whitelist", form({ access: { ...defaultAccessPolicy(), methods: whitelist([]) } }), emptyWhitelistMessage],
    ["a filled whitelist", form({ access: { ...defaultAccessPolicy(), write: whitelist(["i=2255"]) } }), { port: 8765 }],
  ])("%s", (_name, input, expected) => {
    const check = startParameters(input);
    if (typeof expected === "string") expect(check).toEqual({ ok: false, message: expected });
    else {
      expect(check.ok).toBe(true);
      if (check.ok) {
        expect(Object.keys(check.params)).toEqual(["port", "access", "allowRemote", "requireToken"]);
        expect(check.params).toMatchObject(expected);
        expect(check.params.access).toBe(input.access);
      }
    }
  });

  it("checks the port before the whitelists", () => {
    const check = startParameters(form({ portText: "80", access: { ...defaultAccessPolicy(), read: whitelist([]) } }));
    expect(check).toEqual({ ok: false, message: portRangeMessage });
  });
});

describe("the saved settings", () => {
  it("saves nothing for an invalid port and the effective token requirement otherwise", () => {
    expect(savedSettings(form({ portText: "70000" }))).toBeUndefined();
    expect(savedSettings(form({ portText: "9000", allowRemote: true, requireToken: false }))).toEqual({
      port: 9000,
      allowRemote: true,
      requireToken: true,
      access: defaultAccessPolicy(),
    });
  });

  it("compares settings whatever order their keys arrived in", () => {
    const stored = mcpSettingsFrom({
      access: { methods: { nodes: [], mode: "deny" }, write: { mode: "deny", nodes: [] }, read: { mode: "everywhere", nodes: [] } },
      requireToken: true,
      allowRemote: false,
      port: 8765,
      extra: 1,
    });
    expect(settingsText(stored)).toBe(settingsText(savedSettings(form())!));
  });

  it("fills what the stored settings lack with the host's defaults", () => {
    expect(mcpSettingsFrom(undefined)).toEqual({ port: 8765, allowRemote: false, requireToken: false, access: defaultAccessPolicy() });
    expect(formFromSettings({ port: 1, allowRemote: true, requireToken: false, access: defaultAccessPolicy() }).requireToken).toBe(true);
  });
});

describe("whitelist editing", () => {
  const full = whitelist(Array.from({ length: 256 }, (_unused, index) => `ns=2;i=${index}`));
  it.each([
    ["appends a new node unrecursive", whitelist(["i=85"]), "i=2255", ["i=85", "i=2255"]],
    ["keeps one entry for the same node", whitelist(["i=2255"]), "i=2255", ["i=2255"]],
    ["treats the namespace 0 prefix as the same node", whitelist(["i=2255"]), "ns=0;i=2255", ["i=2255"]],
    ["stores the short form", whitelist([]), "ns=0;i=85", ["i=85"]],
    ["refuses an empty NodeId", whitelist([]), "", []],
  ])("%s", (_name, rule, nodeId, expected) => {
    const next = addWhitelistNode(rule, nodeId);
    expect(next.nodes.map((node) => node.nodeId)).toEqual(expected);
    expect(next.nodes.every((node) => node.recursive === false)).toBe(true);
  });

  it("holds at most 256 nodes", () => {
    expect(addWhitelistNode(full, "ns=3;i=1")).toBe(full);
    expect(addWhitelistNode(whitelist(full.nodes.slice(1).map((node) => node.nodeId)), "ns=3;i=1").nodes).toHaveLength(256);
  });
});

describe("the resize handle", () => {
  it.each([
    [60, 0, 408, 60],
    [60, 40, 408, 70],
    [60, 1000, 408, 80],
    [60, -1000, 408, 25],
    [60, 40, 8, 60],
    [60, 40, 0, 60],
  ])("ratio %d moved by %d px in %d px gives %d", (ratio, pixels, height, expected) => {
    expect(movedRatio(ratio, pixels, height)).toBe(expected);
  });
});

describe("what the pane shows of the server state", () => {
  const running = { ...defaultMcpState(), running: true, port: 9000 };

  it("labels the URL fields by position and remote access", () => {
    const remote = urlFields({ ...running, allowRemote: true, remoteUrls: ["http://10.0.0.2:9000/mcp", "http://[fd00::1]:9000/mcp"] });
    expect([...remote.network, remote.local]).toEqual([
      { label: "Network MCP URL", value: "http://10.0.0.2:9000/mcp" },
      { label: "Network MCP URL 2", value: "http://[fd00::1]:9000/mcp" },
      { label: "Local MCP URL", value: "http://127.0.0.1:9000/mcp" },
    ]);
    expect(urlFields(running).local).toEqual({ label: "MCP URL", value: "http://127.0.0.1:9000/mcp" });
  });

  it.each([
    ["a token beside a false flag", { ...running, requireToken: false, allowRemote: true, token: "ab" }, true],
    ["a token with the flag", { ...running, requireToken: true, token: "ab" }, true],
    ["no token", { ...running, requireToken: false, token: "" }, false],
    ["a stopped server", { ...running, running: false, token: "ab" }, false],
  ])("shows the token field for %s: %s", (_name, state, expected) => {
    expect(showsTokenField(state)).toBe(expected);
  });

  it.each([
    [false, false, localTokenWarning],
    [false, true, undefined],
    [true, false, undefined],
    [true, true, undefined],
  ])("warns without a token (remote %s, token %s)", (allowRemote, requireToken, expected) => {
    expect(tokenWarning({ allowRemote, requireToken })).toBe(expected);
  });

  it.each([
    ["the host's reason over a refused start's status", statusError(0x80020000), "Could not listen on the selected IPv4 and IPv6 port", "Could not listen on the selected IPv4 and IPv6 port"],
    ["the status while the host has no reason", statusError(0x80020000), "", "BadInternalError (0x80020000)"],
    ["the pane's own sentence over the host's", { text: portRangeMessage, fromStatus: false }, "Could not listen on the selected IPv4 and IPv6 port", portRangeMessage],
    ["the host's reason alone", { text: "", fromStatus: false }, "Choose a port between 1024 and 65535", "Choose a port between 1024 and 65535"],
  ])("the alert shows %s", (_name, paneError, hostError, expected) => {
    expect(alertText(paneError, hostError)).toBe(expected);
  });
});

describe("a change of the host state", () => {
  const shown = { ...defaultMcpState(), running: true, requests: 4, failures: 1, remoteUrls: ["http://10.0.0.2:8765/mcp"] };
  it.each([
    ["only the counters", { requests: 5, failures: 2 }, false],
    ["the same addresses in new arrays", { remoteUrls: ["http://10.0.0.2:8765/mcp"] }, false],
    ["the server stopped", { running: false }, true],
    ["a host error", { error: "Could not listen" }, true],
    ["another token", { token: "b2" }, true],
    ["another network address", { remoteUrls: [] }, true],
    ["another access rule", { access: { ...defaultAccessPolicy(), write: whitelist(["i=85"]) } }, true],
  ])("%s", (_case, change, changed) => {
    expect(hostStateChanged(shown, { ...shown, ...change })).toBe(changed);
  });
});
