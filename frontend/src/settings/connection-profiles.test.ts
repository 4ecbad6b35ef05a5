import { describe, expect, it, vi } from "vitest";
import {
  ConnectionWorkspace,
  defaultConnectionSecurity,
  deleteConnectionProfile,
  listConnectionProfiles,
  mergeConnectionProfiles,
  parseConnectionProfiles,
  type ConnectionProfile,
  type ConnectionWorkspaceState,
  type MainViewSnapshot,
  type ProfilesBridge,
  type SubscriptionRecord,
  type WorkspaceShortcut,
} from "./connection-profiles";

const none = "http://opcfoundation.org/UA/SecurityPolicy#None";

function nativeList(profiles: unknown[], extra: Record<string, unknown> = {}) {
  return { schemaVersion: 1, lastSelectedProfileId: "p1", profiles, ...extra };
}

function workspace(overrides: Partial<Record<keyof ConnectionWorkspaceState, unknown>> = {}) {
  return {
    schemaVersion: 1,
    shortcuts: [{ nodeId: "i=85", browseName: "0:Objects", displayName: "Objects", nodeClass: 1, objectId: "" }],
    subscriptions: [{ publishingInterval: 500 }, { publishingInterval: 1000 }],
    defaultSubscription: 0,
    dataChanges: [{ subscription: 1, nodeId: "i=2258" }],
    events: [{ subscription: 0, nodeId: "i=2253" }],
    namespaceColors: [{ uri: "urn:a", color: "#A0b0C0", enabled: true }],
    ...overrides,
  };
}

describe("parseConnectionProfiles", () => {
  it.each([["an array", []], ["schema 2", { schemaVersion: 2, profiles: [] }], ["no list", { schemaVersion: 1 }], ["null", null]])(
    "refuses %s as a whole",
    (_case, value) => {
      expect(() => parseConnectionProfiles(value)).toThrow("The native bridge returned invalid connection profiles");
    },
  );

  it("keeps the first of two equal ids, drops entries without id or URL and names by URL", () => {
    const list = parseConnectionProfiles(
      nativeList([
        { id: "p1", endpointUrl: "opc.tcp://a", name: "A", hasStoredPassword: "yes" },
        { id: "p1", endpointUrl: "opc.tcp://b", name: "B" },
        { id: "p2", endpointUrl: "" },
        { endpointUrl: "opc.tcp://c" },
        { id: "p3", endpointUrl: "opc.tcp://d", hasStoredPassword: true, lastConnectedAt: 5 },
        "junk",
      ]),
    );
    expect(list.profiles.map((p) => [p.id, p.name, p.hasStoredPassword, p.lastConnectedAt])).toEqual([
      ["p1", "A", false, ""],
      ["p3", "opc.tcp://d", true, ""],
    ]);
    expect(list.lastSelectedProfileId).toBe("p1");
    expect(parseConnectionProfiles(nativeList([], { lastSelectedProfileId: 3 })).lastSelectedProfileId).toBe("");
  });

  it.each([
    ["an absent security object", undefined, {}],
    ["legacy trust and certificate modes", { trustMode: "pki", applicationCertificateMode: "files" }, { trustMode: "pkiFolder", applicationCertificateMode: "file" }],
    ["a policy that is a number", { securityPolicyUri: 5 }, { securityPolicyUri: none }],
    ["an identity that is a number", { userIdentityType: 5 }, { userIdentityType: "" }],
    ["a free text that is a number", { username: 5, messageSecurityMode: "Sign and encrypt" }, { username: "", messageSecurityMode: "Sign and encrypt" }],
  ])("normalises %s", (_case, security, expected) => {
    const [profile] = parseConnectionProfiles(nativeList([{ id: "p", endpointUrl: "opc.tcp://a", security }])).profiles;
    expect(profile.security).toEqual({ ...defaultConnectionSecurity(), ...expected });
  });

  it("normalises MCP settings member by member", () => {
    const [profile] = parseConnectionProfiles(
      nativeList([
        {
          id: "p",
          endpointUrl: "opc.tcp://a",
          mcp: {
            port: 80,
            allowRemote: true,
            requireToken: "no",
            access: {
              read: { mode: "whitelist", nodes: [{ nodeId: "ns=0;i=85", recursive: true }, { nodeId: "ns=2;s=x" }] },
              write: { mode: "everything", nodes: [] },
            },
          },
        },
      ]),
    ).profiles;
    expect(profile.mcp).toEqual({
      port: 8765,
      allowRemote: true,
      requireToken: false,
      access: {
        read: { mode: "whitelist", nodes: [{ nodeId: "i=85", recursive: true }] },
        write: { mode: "deny", nodes: [] },
        methods: { mode: "deny", nodes: [] },
      },
    });
  });

  it.each([
    ["a valid workspace", workspace(), true],
    ["upper-case colour digits", workspace({ namespaceColors: [{ uri: "u", color: "#ABCDEF", enabled: false }] }), true],
    ["a colour of five digits", workspace({ namespaceColors: [{ uri: "u", color: "#ABCDE", enabled: true }] }), false],
    ["a data change on index 2 of two subscriptions", workspace({ dataChanges: [{ subscription: 2, nodeId: "i=1" }] }), false],
    ["an event on index 0.5", workspace({ events: [{ subscription: 0.5, nodeId: "i=1" }] }), false],
    ["a shortcut without node class", workspace({ shortcuts: [{ nodeId: "i=1" }] }), false],
    ["a subscription without interval", workspace({ subscriptions: [{}] , dataChanges: [], events: [] }), false],
    ["no events list", workspace({ events: undefined }), false],
  ])("keeps %s: %s", (_case, value, kept) => {
    const [profile] = parseConnectionProfiles(nativeList([{ id: "p", endpointUrl: "opc.tcp://a", workspace: value }])).profiles;
    expect(profile.workspace !== undefined).toBe(kept);
  });
});

describe("mergeConnectionProfiles", () => {
  const saved = workspace();
  const held = parseConnectionProfiles(
    nativeList([
      { id: "p1", endpointUrl: "opc.tcp://a", workspace: saved, workspaceDigest: "d1" },
      { id: "p2", endpointUrl: "opc.tcp://b" },
    ]),
  ).profiles;

  it.each([
    ["keeps the held workspace its digest names", { id: "p1", endpointUrl: "opc.tcp://a", workspaceDigest: "d1" }, saved],
    ["takes a workspace sent whole", { id: "p2", endpointUrl: "opc.tcp://b", workspace: workspace({ events: [] }), workspaceDigest: "d2" }, workspace({ events: [] })],
    ["has none where none is sent", { id: "p1", endpointUrl: "opc.tcp://a" }, undefined],
  ])("%s", (_case, entry, expected) => {
    const list = mergeConnectionProfiles(nativeList([entry]), held);
    expect(list?.profiles[0].workspace).toEqual(expected);
  });

  it.each([
    ["another digest than the held one", { id: "p1", endpointUrl: "opc.tcp://a", workspaceDigest: "d9" }],
    ["a digest for a profile held without workspace", { id: "p2", endpointUrl: "opc.tcp://b", workspaceDigest: "d1" }],
    ["a digest for a profile not held", { id: "p3", endpointUrl: "opc.tcp://c", workspaceDigest: "d1" }],
  ])("gives up on %s, so the page lists the profiles again", (_case, entry) => {
    expect(mergeConnectionProfiles(nativeList([{ id: "p0", endpointUrl: "opc.tcp://z" }, entry]), held)).toBeUndefined();
  });

  it("refuses a notification that is not a list", () => {
    expect(() => mergeConnectionProfiles({ schemaVersion: 2, profiles: [] }, held)).toThrow(
      "The native bridge returned invalid connection profiles",
    );
  });
});

describe("profile operations", () => {
  function answering(answer: unknown): ProfilesBridge & { sent: unknown[] } {
    const sent: unknown[] = [];
    return {
      sent,
      sendOperations: (operations) => {
        sent.push(...operations);
        return Promise.resolve((answer === undefined ? [] : [answer]) as never);
      },
      sendCommand: () => Promise.resolve({ statusCode: 0 }),
    };
  }

  it.each([
    ["list without answer", () => listConnectionProfiles(answering(undefined)), "The native bridge omitted connection profiles"],
    ["delete without answer", () => deleteConnectionProfile(answering(undefined), "p"), "The native bridge omitted the connection history update"],
    ["a refused list", () => listConnectionProfiles(answering({ serviceResult: 0x80890000 })), "Connection profile request failed with status BadConfigurationError (0x80890000)"],
    ["a refused delete", () => deleteConnectionProfile(answering({ serviceResult: 0x80000000 }), "p"), "Removing the connection failed with status Bad (0x80000000)"],
  ])("fails on %s", async (_case, run, message) => {
    await expect(run()).rejects.toThrow(message);
  });

  it("deletes by id and reads the list that comes back", async () => {
    const bridge = answering({ serviceResult: 0, result: nativeList([{ id: "p2", endpointUrl: "opc.tcp://b" }]) });
    const list = await deleteConnectionProfile(bridge, "p1");
    expect(bridge.sent).toEqual([{ operation: "DeleteConnectionProfile", profileId: "p1" }]);
    expect(list.profiles.map((p) => p.id)).toEqual(["p2"]);
  });
});

// A main view small enough to show the keeper's rules: subscriptions get resources "s1", "s2"…
// The server refuses the data changes and event notifiers whose node ids are in `missing`.
function harness(options: { failSubscription?: number; commandStatus?: number; missing?: Set<string>; namespaces?: string[] } = {}) {
  const state: MainViewSnapshot = { connectionState: "connected", endpointUrl: "opc.tcp://a", subscriptions: [], dataChanges: [], defaultSubscription: null, monitoringBusy: false };
  let shortcuts: WorkspaceShortcut[] = [];
  const eventItems: { settings: Record<string, unknown>; subscription: unknown }[] = [];
  const commands: Record<string, unknown>[] = [];
  let resources = 0;
  let calls = 0;
  const commandAnswers: Promise<{ statusCode: number }>[] = [];
  const reported: string[] = [];
  const store = {
    snapshot: () => state,
    update: (patch: Record<string, unknown>) => Object.assign(state, patch),
  };
  const monitoring = {
    addSubscription: async (parameters: Record<string, unknown>) => {
      calls += 1;
      if (calls === options.failSubscription) throw new Error("BadTooManySubscriptions");
      resources += 1;
      const record: SubscriptionRecord = { ...parameters, resource: "s" + resources };
      state.subscriptions = [...state.subscriptions, record];
      return record;
    },
    addDataChanges: async (dataChanges: readonly Record<string, unknown>[]) => {
      const refused = (item: Record<string, unknown>) => options.missing?.has(item.nodeId as string) ?? false;
      state.dataChanges = [...state.dataChanges, ...(dataChanges.filter((item) => !refused(item)) as never[])];
      return dataChanges.flatMap((item, index) => (refused(item) ? [{ index, message: "BadNodeIdUnknown " + String(item.nodeId) }] : []));
    },
  };
  const events = {
    connection: vi.fn(),
    save: async (settings: Record<string, unknown>, subscription: unknown) => {
      if (options.missing?.has(settings.nodeId as string)) throw new Error("BadNodeIdUnknown " + String(settings.nodeId));
      eventItems.push({ settings, subscription });
    },
    getSnapshot: () => ({ items: eventItems, busy: false }),
  };
  const shortcutController = {
    connection: vi.fn(),
    replace: (list: readonly WorkspaceShortcut[]) => {
      shortcuts = [...list];
    },
    snapshot: () => shortcuts,
  };
  const bridge: ProfilesBridge = {
    // The server's NamespaceArray, as the typed read of i=2255 answers it.
    sendOperations: (operations) =>
      Promise.resolve(
        options.namespaces && operations[0]?.nodeId === "i=2255"
          ? [{ serviceResult: 0, result: { valueJson: JSON.stringify({ UaType: 12, Value: options.namespaces }) } }]
          : [],
      ),
    sendCommand: (_command, params) => {
      commands.push(params);
      return commandAnswers.shift() ?? Promise.resolve({ statusCode: options.commandStatus ?? 0 });
    },
  };
  const keeper = new ConnectionWorkspace(bridge, store, monitoring, events, shortcutController, (error) => reported.push(error.message));
  return { keeper, state, commands, commandAnswers, reported, shortcutController, eventItems, setShortcuts: (list: WorkspaceShortcut[]) => (shortcuts = list) };
}

function profileWith(value?: unknown): ConnectionProfile {
  return parseConnectionProfiles(nativeList([{ id: "p1", endpointUrl: "opc.tcp://a", workspace: value }])).profiles[0];
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("ConnectionWorkspace", () => {
  it("restores subscriptions, their items, the default and the shortcuts, and captures them back", async () => {
    const { keeper, state, commands, reported } = harness();
    const saved = workspace({ defaultSubscription: 1 });
    await keeper.restore(profileWith(saved), []);
    expect(state.defaultSubscription).toBe("s2");
    expect(reported).toEqual([]);
    const captured = keeper.capture();
    expect(captured.shortcuts).toEqual(saved.shortcuts);
    expect(captured.defaultSubscription).toBe(1);
    expect(captured.dataChanges).toEqual([expect.objectContaining({ subscription: 1, nodeId: "i=2258" })]);
    expect(captured.events).toEqual([{ subscription: 0, nodeId: "i=2253" }]);
    expect(captured.namespaceColors).toEqual(saved.namespaceColors);
    keeper.changed();
    expect(commands).toEqual([]);
  });

  it("captures nothing for a write of values alone, and saves the next change of an item", async () => {
    const { keeper, state, commands } = harness();
    await keeper.restore(profileWith(workspace({ defaultSubscription: 1 })), []);
    keeper.changed();
    const capture = vi.spyOn(keeper, "capture");
    state.dataChanges = state.dataChanges.map((item) => ({ ...item, value: { UaType: 11, Value: 1 } }));
    keeper.changed();
    expect(capture).not.toHaveBeenCalled();
    state.dataChanges = state.dataChanges.map((item) => ({ ...item, samplingInterval: 1000 }));
    keeper.changed();
    await flush();
    expect(capture).toHaveBeenCalledTimes(1);
    expect(commands).toHaveLength(1);
  });

  it("goes on after a failed subscription and reports it once", async () => {
    const { keeper, state, reported } = harness({ failSubscription: 2 });
    await keeper.restore(profileWith(workspace({ defaultSubscription: 1 })), []);
    expect(state.subscriptions).toHaveLength(1);
    expect(state.dataChanges).toEqual([]);
    expect(state.defaultSubscription).toBeUndefined();
    expect(reported).toEqual(["Some saved monitors could not be restored: BadTooManySubscriptions"]);
  });

  describe("saved monitors the server refused at the restore", () => {
    // Two subscriptions: the server has not built "Late" and "LateNotifier" yet, and lacks "Gone".
    const saved = () =>
      workspace({
        dataChanges: [
          { subscription: 1, nodeId: "i=2258", attributeId: 13 },
          { subscription: 1, nodeId: "ns=2;s=Late", attributeId: 13, samplingInterval: 250 },
          { subscription: 0, nodeId: "ns=2;s=Gone", attributeId: 13 },
        ],
        events: [
          { subscription: 0, nodeId: "i=2253" },
          { subscription: 1, nodeId: "ns=2;s=LateNotifier" },
        ],
      });
    const missing = () => new Set(["ns=2;s=Late", "ns=2;s=Gone", "ns=2;s=LateNotifier"]);
    const lastSaved = (commands: Record<string, unknown>[]) =>
      (commands.at(-1) as { settings: { connectionWorkspace: { workspace: ConnectionWorkspaceState } } }).settings.connectionWorkspace.workspace;
    const monitors = (list: readonly Record<string, unknown>[]) => list.map((item) => [item.subscription, item.nodeId]);

    it("stay in the saved workspace after a change, and go with their subscription", async () => {
      const { keeper, state, commands, reported, eventItems } = harness({ missing: missing() });
      await keeper.restore(profileWith(saved()), []);
      expect(reported).toEqual([
        "Some saved monitors could not be restored: BadNodeIdUnknown ns=2;s=Late; BadNodeIdUnknown ns=2;s=Gone; BadNodeIdUnknown ns=2;s=LateNotifier",
      ]);
      expect(state.dataChanges.map((item) => item.nodeId)).toEqual(["i=2258"]);
      keeper.changed();
      await flush();
      expect(commands).toEqual([]);

      await keeper.updateColors([]);
      const written = lastSaved(commands);
      expect(monitors(written.dataChanges)).toEqual([[1, "i=2258"], [1, "ns=2;s=Late"], [0, "ns=2;s=Gone"]]);
      expect(written.dataChanges[1]).toEqual((saved().dataChanges as unknown[])[1]);
      expect(monitors(written.events)).toEqual([[0, "i=2253"], [1, "ns=2;s=LateNotifier"]]);

      // The user removes the second subscription, with its live item.
      state.subscriptions = state.subscriptions.filter((record) => record.resource !== "s2");
      state.dataChanges = state.dataChanges.filter((item) => item.subscription !== "s2");
      keeper.changed();
      await flush();
      expect(monitors(lastSaved(commands).dataChanges)).toEqual([[0, "ns=2;s=Gone"]]);
      expect(monitors(lastSaved(commands).events)).toEqual([[0, "i=2253"]]);
      expect(eventItems).toHaveLength(1);
    });

    it("are tried again at the next connection, and not carried to another profile", async () => {
      const refused = missing();
      const { keeper, state, reported, eventItems } = harness({ missing: refused });
      const profile = profileWith(saved());
      await keeper.restore(profile, []);
      await keeper.updateColors([]);
      keeper.suspend();
      Object.assign(state, { subscriptions: [], dataChanges: [], defaultSubscription: null });
      eventItems.length = 0;

      // The server has built its nodes meanwhile, except "Gone".
      refused.delete("ns=2;s=Late");
      refused.delete("ns=2;s=LateNotifier");
      await keeper.restore(profile, []);
      expect(state.dataChanges.map((item) => item.nodeId)).toEqual(["i=2258", "ns=2;s=Late"]);
      expect(eventItems.map((item) => item.settings.nodeId)).toEqual(["i=2253", "ns=2;s=LateNotifier"]);
      expect(reported.at(-1)).toBe("Some saved monitors could not be restored: BadNodeIdUnknown ns=2;s=Gone");
      expect(monitors(keeper.capture().dataChanges)).toEqual([[1, "i=2258"], [1, "ns=2;s=Late"], [0, "ns=2;s=Gone"]]);

      // Another profile is taken up while these subscriptions are still listed.
      await keeper.restore({ ...profileWith(undefined), id: "p2" }, []);
      expect(monitors(keeper.capture().dataChanges)).toEqual([[1, "i=2258"], [1, "ns=2;s=Late"]]);
    });

    it("give way for good to the same monitor added anew", async () => {
      const { keeper, state, commands } = harness({ missing: new Set(["ns=2;s=Late"]) });
      await keeper.restore(profileWith(saved()), []);
      const added = { subscription: "s2", nodeId: "ns=2;s=Late", attributeId: 13, samplingInterval: 1000 };
      state.dataChanges = [...state.dataChanges, added];
      keeper.changed();
      await flush();
      expect(lastSaved(commands).dataChanges.filter((item) => item.nodeId === "ns=2;s=Late")).toEqual([
        expect.objectContaining({ subscription: 1, samplingInterval: 1000 }),
      ]);
      state.dataChanges = state.dataChanges.filter((item) => item !== added);
      keeper.changed();
      await flush();
      expect(monitors(lastSaved(commands).dataChanges)).toEqual([[1, "i=2258"], [0, "ns=2;s=Gone"]]);
    });
  });

  it("saves a workspace at once for a profile that had none, with the given colours", async () => {
    const { keeper, commands } = harness();
    const colors = [{ uri: "urn:x", color: "#112233", enabled: true }];
    await keeper.restore(profileWith(undefined), colors);
    await flush();
    expect(commands).toEqual([
      {
        settings: {
          connectionWorkspace: {
            profileId: "p1",
            workspace: { schemaVersion: 1, shortcuts: [], subscriptions: [], defaultSubscription: -1, dataChanges: [], events: [], namespaceColors: colors },
          },
        },
      },
    ]);
  });

  it.each([
    ["disconnected", { connectionState: "disconnected" }],
    ["monitoring busy", { monitoringBusy: true }],
  ])("does not save while %s", async (_case, patch) => {
    const { keeper, state, commands } = harness();
    await keeper.restore(profileWith(workspace()), []);
    Object.assign(state, patch);
    keeper.setColors([]);
    keeper.changed();
    await flush();
    expect(commands).toEqual([]);
  });

  it("saves again after a failed write even when the workspace is the same", async () => {
    const { keeper, commands, commandAnswers, reported } = harness();
    await keeper.restore(profileWith(workspace()), []);
    commandAnswers.push(Promise.resolve({ statusCode: 0x80000000 }));
    await keeper.updateColors([]);
    expect(reported).toEqual(["Could not save the connection workspace"]);
    keeper.changed();
    await flush();
    expect(commands).toHaveLength(2);
    keeper.changed();
    await flush();
    expect(commands).toHaveLength(2);
  });

  it("refuses an oversized workspace locally and does not offer it again until it changes", async () => {
    const { keeper, commands, reported, setShortcuts } = harness();
    await keeper.restore(profileWith(workspace()), []);
    const huge = Array.from({ length: 12000 }, (_, index) => ({
      nodeId: "ns=2;s=" + "x".repeat(80) + index,
      browseName: "2:Name",
      displayName: "Name",
      nodeClass: 2,
      objectId: "",
    }));
    setShortcuts(huge);
    keeper.changed();
    keeper.changed();
    await flush();
    expect(commands).toEqual([]);
    expect(reported).toEqual(["The connection workspace is too large to save. Remove some monitored items or shortcuts."]);
    setShortcuts(huge.slice(0, 10));
    keeper.changed();
    await flush();
    expect(commands).toHaveLength(1);
  });

  it("saves nothing, and tells no failure, for a profile removed while connected", async () => {
    const { keeper, commands, commandAnswers, reported, setShortcuts, shortcutController } = harness();
    await keeper.restore(profileWith(workspace()), []);
    // A save on its way when the profile goes: the native side refuses it for the missing id.
    let refuse: (answer: { statusCode: number }) => void = () => {};
    commandAnswers.push(new Promise((resolve) => (refuse = resolve)));
    setShortcuts([{ nodeId: "i=2256", browseName: "0:ServerStatus", displayName: "ServerStatus", nodeClass: 2, objectId: "" }]);
    keeper.changed();
    keeper.forget("p1");
    refuse({ statusCode: 0x803b0000 });
    await flush();
    setShortcuts([]);
    keeper.changed();
    await flush();
    expect(commands).toHaveLength(1);
    expect(reported).toEqual([]);
    // The connection itself goes on: the shortcuts are not told it went down.
    expect(shortcutController.connection).not.toHaveBeenCalledWith(false, expect.anything());
  });

  describe("a server started again with its NamespaceArray moved", () => {
    const ua = "http://opcfoundation.org/UA/";
    // Saved against [UA, plant]: the plant's nodes at index 1.
    const saved = (overrides: Partial<Record<keyof ConnectionWorkspaceState, unknown>> = {}) =>
      workspace({
        shortcuts: [{ nodeId: "ns=1;s=Temperature", browseName: "1:Temperature", displayName: "Temperature", nodeClass: 2, objectId: "" }],
        dataChanges: [
          { subscription: 1, nodeId: "i=2258", label: "CurrentTime", attributeId: 13 },
          { subscription: 1, nodeId: "ns=1;s=Temperature", browseName: "1:Temperature", label: "Temperature", attributeId: 13 },
        ],
        events: [{ subscription: 0, nodeId: "ns=1;s=Line" }],
        namespaces: [ua, "urn:plant"],
        ...overrides,
      });
    const lastSaved = (commands: Record<string, unknown>[]) =>
      (commands.at(-1) as { settings: { connectionWorkspace: { workspace: ConnectionWorkspaceState } } } | undefined)?.settings.connectionWorkspace.workspace;

    it("monitors and pins the saved nodes under their namespace's new index, and saves them so", async () => {
      const { keeper, state, commands, reported, eventItems, shortcutController } = harness({ namespaces: [ua, "urn:other", "urn:plant"] });
      const replace = vi.spyOn(shortcutController, "replace");
      await keeper.restore(profileWith(saved()), []);
      await flush();
      expect(reported).toEqual([]);
      expect(state.dataChanges.map((item) => item.nodeId)).toEqual(["i=2258", "ns=2;s=Temperature"]);
      expect(eventItems.map((item) => item.settings.nodeId)).toEqual(["ns=2;s=Line"]);
      expect(replace).toHaveBeenLastCalledWith([expect.objectContaining({ nodeId: "ns=2;s=Temperature", browseName: "2:Temperature" })]);
      const written = lastSaved(commands);
      expect(written?.namespaces).toEqual([ua, "urn:other", "urn:plant"]);
      expect(written?.dataChanges.map((item) => item.nodeId)).toEqual(["i=2258", "ns=2;s=Temperature"]);
      expect(state.dataChanges[1]).toEqual(expect.objectContaining({ browseName: "2:Temperature" }));
    });

    it("creates nothing under an index whose namespace is gone, says so, and keeps it for a server that has it again", async () => {
      const first = harness({ namespaces: [ua, "urn:other"] });
      await first.keeper.restore(profileWith(saved()), []);
      await flush();
      expect(first.reported).toEqual([
        "Some saved monitors could not be restored: Temperature: the server no longer has its namespace urn:plant; " +
          "ns=1;s=Line: the server no longer has its namespace urn:plant",
      ]);
      expect(first.state.dataChanges.map((item) => item.nodeId)).toEqual(["i=2258"]);
      expect(first.eventItems).toEqual([]);
      const kept = lastSaved(first.commands);
      expect(kept?.dataChanges.map((item) => item.nodeId)).toEqual(["i=2258", "nsu=urn:plant;s=Temperature"]);
      expect(kept?.events.map((item) => item.nodeId)).toEqual(["nsu=urn:plant;s=Line"]);
      expect(kept?.shortcuts.map((item) => item.nodeId)).toEqual(["nsu=urn:plant;s=Temperature"]);

      // The plant's namespace back, at yet another index.
      const again = harness({ namespaces: [ua, "urn:other", "urn:more", "urn:plant"] });
      await again.keeper.restore(profileWith(kept), []);
      expect(again.reported).toEqual([]);
      expect(again.state.dataChanges.map((item) => item.nodeId)).toEqual(["i=2258", "ns=3;s=Temperature"]);
      expect(again.eventItems.map((item) => item.settings.nodeId)).toEqual(["ns=3;s=Line"]);
    });

    it("moves an event item's type, fields and condition, and keeps one whose namespace is gone against the list it was written for", async () => {
      const event = {
        subscription: 0,
        nodeId: "i=2253",
        label: "Plant readings",
        fields: ["/Message"],
        selectedFields: [{ text: "ns=1;i=5000/1:Level", suffix: "/1:Level", operand: { TypeDefinitionId: "ns=1;i=5000", BrowsePath: ["1:Level"], AttributeId: 13 }, typeName: "TankEventType" }],
        eventType: "ns=1;i=5000",
        whereMode: "query",
        whereClause: "ns=1;i=5000/1:Level GREATERTHAN 5",
      };
      const moved = harness({ namespaces: [ua, "urn:other", "urn:plant"] });
      await moved.keeper.restore(profileWith(saved({ events: [event] })), []);
      expect(moved.reported).toEqual([]);
      expect(moved.eventItems.map((item) => item.settings)).toEqual([
        expect.objectContaining({
          eventType: "ns=2;i=5000",
          whereClause: "ns=2;i=5000/2:Level GREATERTHAN 5",
          selectedFields: [expect.objectContaining({ text: "ns=2;i=5000/2:Level", operand: expect.objectContaining({ TypeDefinitionId: "ns=2;i=5000", BrowsePath: ["2:Level"] }) })],
        }),
      ]);

      // Its notifier stays, but its type is gone with the plant's namespace: it is not created
      // under an index that names another namespace's type, and it is kept with its own list.
      const first = harness({ namespaces: [ua, "urn:other"] });
      await first.keeper.restore(profileWith(saved({ events: [event] })), []);
      await flush();
      expect(first.eventItems).toEqual([]);
      expect(first.reported).toEqual([expect.stringContaining("Plant readings: the server no longer has its namespace urn:plant")]);
      const kept = lastSaved(first.commands);
      expect(kept?.namespaces).toEqual([ua, "urn:other"]);
      expect(kept?.events).toEqual([{ ...event, namespaces: [ua, "urn:plant"] }]);

      const again = harness({ namespaces: [ua, "urn:other", "urn:more", "urn:plant"] });
      await again.keeper.restore(profileWith(kept), []);
      expect(again.reported).toEqual([]);
      expect(again.eventItems.map((item) => item.settings)).toEqual([
        expect.objectContaining({ eventType: "ns=3;i=5000", whereClause: "ns=3;i=5000/3:Level GREATERTHAN 5" }),
      ]);
      expect(again.eventItems[0].settings).not.toHaveProperty("namespaces");
    });

    it.each([
      ["saved before its namespaces were", { namespaces: undefined }, [ua, "urn:plant"], 1],
      ["whose server's namespaces cannot be read", {}, undefined, 0],
      ["whose server has the same namespaces", {}, [ua, "urn:plant"], 0],
    ])("restores a workspace %s as it was saved", async (_case, overrides, namespaces, saves) => {
      const { keeper, state, commands, reported } = harness({ namespaces });
      await keeper.restore(profileWith(saved(overrides)), []);
      await flush();
      expect(reported).toEqual([]);
      expect(state.dataChanges.map((item) => item.nodeId)).toEqual(["i=2258", "ns=1;s=Temperature"]);
      // Saved at once only to record the namespaces it was restored against.
      expect(commands).toHaveLength(saves);
      expect(keeper.capture().namespaces).toEqual(namespaces ?? [ua, "urn:plant"]);
    });
  });

  it("stops a restore overtaken by suspend and tells the shortcuts the connection is down", async () => {
    const { keeper, state, shortcutController } = harness();
    const restoring = keeper.restore(profileWith(workspace()), []);
    keeper.suspend();
    await restoring;
    expect(state.subscriptions).toHaveLength(1);
    expect(shortcutController.connection).toHaveBeenLastCalledWith(false, "opc.tcp://a");
  });
});
