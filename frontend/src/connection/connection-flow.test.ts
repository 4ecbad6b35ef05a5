import { describe, expect, it } from "vitest";
import type { SimulationStateNotification } from "../bridge/messages";
import {
  ConnectionFlow,
  type FlowController,
  type ConnectionFlowHooks,
} from "./connection-flow";
import type { PasswordOptions, PendingLocation } from "./connection-controller";
import { defaultApplicationSettings, type ConnectionProfile } from "../settings";
import { defaultConnectionSecurity } from "../shared/connection-security";
import { invalidEndpointMessage } from "../shared/location";
import { createStore } from "../workbench/store";
import {
  initialWorkbenchState,
  sliceWriter,
  type WorkbenchState,
} from "../workbench/workbench-state";

class PasswordNeeded extends Error {}

const plant = "opc.tcp://plant:4840";
const userSecurity = { ...defaultConnectionSecurity(), userIdentityType: "username", username: "operator" };
const profile = (id: string, extra: Partial<ConnectionProfile> = {}): ConnectionProfile => ({
  id,
  name: id,
  endpointUrl: plant,
  lastConnectedAt: "",
  hasStoredPassword: false,
  security: defaultConnectionSecurity(),
  mcp: defaultApplicationSettings().mcp,
  ...extra,
});

// Records what the flow asks of its collaborators; the controller fails the first connect when
// told to, the way the connection module does when a saved password cannot be used.
function fixture(state: Partial<WorkbenchState> = {}, options: { passwordFailures?: number; answer?: string } = {}) {
  const store = createStore({ ...initialWorkbenchState(280), ...state });
  const calls: unknown[][] = [];
  let passwordFailures = options.passwordFailures ?? 0;
  let pending: PendingLocation | undefined;
  const controller: FlowController = {
    async connect(endpoint, browsePath, mode, credentials?: PasswordOptions) {
      calls.push(["connect", endpoint, browsePath, mode, credentials]);
      pending = { browsePath, historyMode: mode, profileId: store.get().selectedConnectionProfileId };
      if (passwordFailures-- > 0) throw new PasswordNeeded("The saved password is unavailable.");
    },
    cancel: async () => void calls.push(["cancel"]),
    disconnect: async () => void calls.push(["disconnect"]),
    pendingLocation: () => pending,
    consumePendingLocation: () => {
      const taken = pending;
      pending = undefined;
      return taken;
    },
    prepareReconnect: (browsePath, profileId) => {
      calls.push(["prepareReconnect", browsePath, profileId]);
      pending ??= { browsePath, historyMode: "replace", profileId };
    },
    clearPendingLocation: () => (pending = undefined),
  };
  const hooks: ConnectionFlowHooks = {
    controller: () => controller,
    loadController: async () => controller,
    isPasswordError: (error) => error instanceof PasswordNeeded,
    defaultSecurity: defaultConnectionSecurity,
    askPassword: async (request) => {
      calls.push(["askPassword", request]);
      return options.answer === undefined ? undefined : { password: options.answer, remember: true };
    },
    openDialog: (request) => void calls.push(["openDialog", request]),
    closeDialog: (connected?: boolean) => void calls.push(connected ? ["closeDialog", "connected"] : ["closeDialog"]),
    navigate: async (path, mode) => void calls.push(["navigate", path, mode]),
    resetTree: (sync, reopen) => void calls.push(reopen ? ["resetTree", sync, "reopen"] : ["resetTree", sync]),
    selectedNodeId: () => "ns=2;s=Pump",
    suspendWorkspace: () => void calls.push(["suspend"]),
    connected: (found, endpoint, location) => void calls.push(["connected", found?.id, endpoint, location]),
    connectionLost: (retrying) => void calls.push(retrying ? ["lost", "retrying"] : ["lost"]),
    report: (action, error) => void calls.push(["report", action, (error as Error).message]),
    feedback: (title, message, tone) => void calls.push(["feedback", title, message, tone]),
  };
  return { store, calls, flow: new ConnectionFlow({ read: store.get, write: sliceWriter(store, "connection") }, hooks), setPending: (p: PendingLocation) => (pending = p) };
}

const named = (calls: unknown[][], name: string) => calls.filter((call) => call[0] === name);

describe("opening a location", () => {
  it("without a profile for the endpoint opens the dialog with the typed browse path", async () => {
    const { flow, calls } = fixture();
    flow.type(plant + "#Server/ServerStatus");
    await flow.commit(plant + "#Server/ServerStatus");
    expect(calls).toEqual([
      [
        "openDialog",
        expect.objectContaining({ endpointUrl: plant, browsePath: "Server/ServerStatus", historyMode: "push", profileId: "" }),
      ],
    ]);
  });

  it.each([
    ["no profile chosen navigates", "", [["navigate", "Server", "push"]]],
    ["the active profile navigates", "p1", [["navigate", "Server", "push"]]],
    ["another profile of the same endpoint reconnects", "p2", [["connect", plant, "Server", "push", undefined]]],
  ])("while connected to the endpoint: %s", async (_name, selected, expected) => {
    const { flow, calls } = fixture({
      connectionState: "connected",
      endpointUrl: plant,
      activeConnectionProfileId: "p1",
      selectedConnectionProfileId: selected,
      connectionProfiles: [profile("p1"), profile("p2")],
    });
    await flow.commit(plant + "#Server");
    expect(calls).toEqual(expected);
  });

  it("refuses an invalid endpoint and puts the current location back into the field", async () => {
    const { flow, calls, store } = fixture();
    flow.type("http://x");
    await flow.commit("http://x");
    expect(calls).toEqual([["report", "Open location", invalidEndpointMessage]]);
    expect(store.get().locationUri).toBe("opc.tcp://localhost:4840#");
  });
});

describe("credentials", () => {
  const remembered = profile("p1", { hasStoredPassword: true, security: userSecurity });

  it("uses the stored password of a remembering profile, and asks again with the controller's message when it is unavailable", async () => {
    const { flow, calls } = fixture({ connectionProfiles: [remembered] }, { passwordFailures: 1, answer: "secret" });
    await flow.commit(plant + "#");
    expect(named(calls, "connect").map((call) => call[4])).toEqual([
      { password: "", rememberPassword: true, useStoredPassword: true },
      { password: "secret", rememberPassword: true },
    ]);
    expect(named(calls, "askPassword")).toEqual([
      ["askPassword", { username: "operator", endpointUrl: plant, message: "The saved password is unavailable." }],
    ]);
  });

  it("passes the dialog's explicit consent to an unencrypted password on, and never adds it by itself", async () => {
    const { flow, calls } = fixture();
    const request = flow.dialogRequest(plant, "", "replace");
    await flow.applyFromDialog(request, plant, userSecurity, "pw", "", false, true);
    await flow.applyFromDialog(request, plant, userSecurity, "pw", "", false);
    expect(named(calls, "connect").map((call) => call[4])).toEqual([
      { password: "pw", rememberPassword: false, allowUnencryptedPassword: true },
      { password: "pw", rememberPassword: false },
    ]);
  });

  // The page redraws for a click only after the click's turn; the connection must not wait
  // for that redraw when nothing has to be asked.
  it.each([
    ["an anonymous identity", {}, defaultConnectionSecurity(), ""],
    ["a typed password", {}, userSecurity, "pw"],
    ["a stored password", { connectionProfiles: [remembered] }, userSecurity, ""],
  ])("with %s reaches the controller in the click's own turn", (_name, state, security, password) => {
    const { flow, calls } = fixture(state);
    const request = flow.dialogRequest(plant, "", "replace");
    void flow.applyFromDialog(request, plant, security, password, "p1", true);
    expect(named(calls, "connect")).toHaveLength(1);
  });

  it("a cancelled prompt ends the attempt without connecting", async () => {
    const { flow, calls } = fixture({ connectionProfiles: [{ ...remembered, hasStoredPassword: false }] });
    await flow.commit(plant + "#");
    expect(named(calls, "askPassword")).toHaveLength(1);
    expect(named(calls, "connect")).toEqual([]);
  });
});

describe("dialogRequest", () => {
  const other = "opc.tcp://other:4840";
  it.each([
    ["connected to the endpoint", "connected", plant, userSecurity],
    ["reconnecting to it", "reconnecting", plant, userSecurity],
    ["after a failed attempt at it", "error", plant, userSecurity],
    ["after a failed attempt at another endpoint", "error", other, defaultConnectionSecurity()],
    ["disconnected", "disconnected", plant, defaultConnectionSecurity()],
  ] as const)("offers the current security %s, else the defaults", (_name, connectionState, endpointUrl, expected) => {
    const { flow } = fixture({ connectionState, endpointUrl, connectionSecurity: userSecurity });
    expect(flow.dialogRequest(plant, "", "replace").security).toEqual(expected);
  });

  it("prefers the endpoint's profile over the current security", () => {
    const saved = profile("p1");
    const { flow } = fixture({ connectionState: "error", endpointUrl: plant, connectionSecurity: userSecurity, connectionProfiles: [saved] });
    expect(flow.dialogRequest(plant, "", "replace")).toMatchObject({ security: saved.security, profileId: "p1" });
  });
});

describe("the dialog's attempts", () => {
  const other = "opc.tcp://other:4840";
  it.each([
    ["the same server keeps the location", plant, "Server/ServerStatus"],
    ["another server starts at its Objects folder", other, "i=85"],
  ])("Apply & Reconnect to %s", async (_name, endpoint, browsePath) => {
    const { flow, calls, store } = fixture({ connectionState: "connected", endpointUrl: plant, locationUri: plant + "#Server/ServerStatus" });
    await flow.applyFromDialog(flow.dialogRequest(), endpoint, defaultConnectionSecurity(), "", "");
    expect(named(calls, "connect")).toEqual([["connect", endpoint, browsePath, "replace", undefined]]);
    expect(store.get().locationUri).toBe(endpoint + "#" + browsePath);
  });

  it("a retry after a refusal opens the dialog with the URL, password and remember choice typed for it", async () => {
    const typed = "opc.tcp://localhost:4840";
    const { flow, calls, store } = fixture({ connectionState: "disconnected", endpointUrl: plant });
    // The server advertises itself as "plant"; the user typed localhost.
    await flow.applyFromDialog(flow.dialogRequest(typed), plant, userSecurity, "secret", "", true, false, typed);
    store.set({ connectionState: "error", endpointUrl: plant });
    await flow.toggleConnection();
    expect(named(calls, "openDialog").at(-1)?.[1]).toMatchObject({
      endpointUrl: typed,
      security: userSecurity,
      password: "secret",
      passwordUrl: plant,
      remember: true,
    });
    // Another server, or a connection that came up, starts the dialog empty again.
    expect(flow.dialogRequest(other).password).toBeUndefined();
    flow.clientState({ type: "clientState", state: "connected" });
    expect(flow.dialogRequest(plant).password).toBeUndefined();
  });
});

describe("clientState", () => {
  it("connected: closes the dialog of its own attempt, activates the pending profile and opens the pending path", async () => {
    const { flow, calls, store } = fixture({ connectionProfiles: [profile("p1")] });
    const request = flow.dialogRequest(plant, "Server", "push");
    await flow.applyFromDialog(request, plant, defaultConnectionSecurity(), "", "p1");
    store.set({ endpointUrl: plant });
    expect(store.get().locationUri).toBe(plant + "#Server");
    flow.clientState({ type: "clientState", state: "connected" });
    expect(calls.slice(1)).toEqual([
      ["closeDialog", "connected"],
      ["feedback", "Connected", plant, "success"],
      ["connected", "p1", plant, { browsePath: "Server", historyMode: "push", profileId: "p1" }],
    ]);
    expect(store.get().activeConnectionProfileId).toBe("p1");
  });

  it.each([
    ["says it could not save", {}, "Could not save the connection profile or update its saved password."],
    ["names the profiles file that could not be loaded", { profileSaveProblem: "Saved connections could not be loaded. /cfg/connections.json is empty." },
      "Saved connections could not be loaded. /cfg/connections.json is empty."],
  ])("connected without a saved profile %s", (_name, extra, message) => {
    const { flow, calls } = fixture({});
    flow.clientState({ type: "clientState", state: "connected", profileSaveFailed: true, ...extra });
    expect(calls).toContainEqual(["feedback", "Connected", message, "error"]);
  });

  it("keeps why the last try failed while the attempt is retried, and forgets it once it ends", () => {
    const { flow, store } = fixture({ connectionState: "connecting" });
    const reason = () => store.get().connectionRetryReason;
    const retried = (status?: number, statusCodeName?: string) =>
      flow.clientState({ type: "clientState", state: "reconnecting", resourcesInvalidated: true, status, statusCodeName });
    retried(0x800a0000, "BadTimeout");
    expect(reason()).toBe("The server did not answer in time.");
    // The next try's own start says nothing new.
    retried();
    expect(reason()).toBe("The server did not answer in time.");
    retried(0x80ac0000, "BadConnectionRejected");
    expect(reason()).toBe("The connection was refused at this address.");
    retried(0x80860000, "BadSecureChannelClosed");
    expect(reason()).toBe("The attempt failed with BadSecureChannelClosed (0x80860000).");
    flow.clientState({ type: "clientState", state: "connected" });
    expect(reason()).toBe("");
    retried(0x800a0000, "BadTimeout");
    flow.clientState({ type: "clientState", state: "disconnected" });
    expect(reason()).toBe("");
  });

  it("opens a first connection that came up only on a retry as a new one, not as a kept tree", () => {
    const { flow, calls } = fixture({ connectionState: "connecting" });
    flow.clientState({ type: "clientState", state: "reconnecting", resourcesInvalidated: true, status: 0x800a0000 });
    flow.clientState({ type: "clientState", state: "reconnecting", resourcesInvalidated: true, status: 0x800a0000 });
    flow.clientState({ type: "clientState", state: "connected" });
    expect(named(calls, "resetTree")).toEqual([]);
    expect(named(calls, "connected")).toHaveLength(1);
  });

  it("reconnecting with lost resources remembers the selected node and keeps the location, profile and tree", () => {
    const { flow, calls, store } = fixture({ connectionState: "connected", activeConnectionProfileId: "p1" });
    flow.clientState({ type: "clientState", state: "reconnecting", resourcesInvalidated: true });
    expect(calls).toEqual([["suspend"], ["prepareReconnect", "ns=2;s=Pump", "p1"], ["lost", "retrying"]]);
    expect(store.get().activeConnectionProfileId).toBe("p1");

    // The kept tree is rebuilt along the remembered path once the connection is back; a later
    // loss without a retry resets it at once again.
    flow.clientState({ type: "clientState", state: "connected" });
    const reset = calls.findIndex((call) => call[0] === "resetTree");
    const connected = calls.findIndex((call) => call[0] === "connected");
    expect(reset).toBeGreaterThan(0);
    expect(calls[reset]).toEqual(["resetTree", false, "reopen"]);
    expect(reset).toBeLessThan(connected);
    calls.length = 0;
    flow.clientState({ type: "clientState", state: "connected" });
    expect(named(calls, "resetTree")).toHaveLength(0);
    flow.clientState({ type: "clientState", state: "disconnected" });
    expect(calls.slice(-2)).toEqual([["lost"], ["resetTree", true]]);
  });

  it.each([
    ["with a status", { status: 0x80ac0000 }, "BadConnectionRejected (0x80AC0000)"],
    ["without a status", {}, "The connection entered an error state"],
  ])("error %s clears the pending location and reports it", (_name, extra, message) => {
    const { flow, calls, store, setPending } = fixture({ activeConnectionProfileId: "p1" });
    setPending({ browsePath: "x", historyMode: "push", profileId: "p1" });
    flow.clientState({ type: "clientState", state: "error", ...extra });
    expect(calls.slice(-2)).toEqual([
      ["resetTree", true],
      ["report", "Connection", message],
    ]);
    expect(store.get().activeConnectionProfileId).toBe("");
  });
});

describe("simulationState", () => {
  const simulation = (status: SimulationStateNotification["status"]): SimulationStateNotification => ({
    type: "simulationState",
    status,
    port: 4840,
    allowRemote: false,
    speed: 1,
    endpointUrl: "opc.tcp://localhost:4840",
    error: "",
    remoteUrls: [],
    logs: [],
    logSequence: 0,
  });

  it.each([
    ["connected", "opc.tcp://127.0.0.1:4840/", "connected"],
    ["reconnecting", "opc.tcp://localhost:4840", "reconnecting"],
    ["connected elsewhere", plant, "connected"],
  ])("stopping the simulation while %s leaves the connection to the reconnect policy", (_name, endpointUrl, connectionState) => {
    const { flow, calls, store } = fixture({ endpointUrl, connectionState: connectionState as WorkbenchState["connectionState"] });
    flow.simulationState(simulation("running"));
    expect(store.get().simulationRunning).toBe(true);
    flow.simulationState(simulation("stopping"));
    expect(store.get().simulationRunning).toBe(false);
    expect(named(calls, "disconnect")).toHaveLength(0);
  });

});
