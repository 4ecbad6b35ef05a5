import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fakeBridge, type FakeBridge } from "../bridge/tests/fake-bridge";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { defaultApplicationSettings } from "../settings";
import { ThemeProvider, torvanTheme } from "../shared/theme";
import { Workbench } from "./Workbench";
import { AddressSpaceTreePane, ConnectionSettingsDialog, DiscoveryPane, MonitoringPane } from "./feature-panes";
import type { SettingsAccess } from "./workbench-services";
import { operationFeedbackEntries } from "../shared/operation-feedback";
import { defaultConnectionSecurity } from "../shared/connection-security";

// The workbench as the page draws it, in the theme every view is drawn in: panes made ahead
// while the page is idle read its tokens.
function InTheme({ children }: { children: ReactNode }) {
  return <ThemeProvider theme={torvanTheme("light")}>{children}</ThemeProvider>;
}

let bridge: FakeBridge;
let published: unknown[];
let workspaceAction: ((action: unknown) => void) | undefined;

function setGlobal(name: string, value: unknown) {
  Object.defineProperty(window, name, { value, configurable: true, writable: true });
}

const settings: SettingsAccess = {
  current: () => currentSettings,
  subscribe: () => () => {},
  save: async () => undefined,
};
const currentSettings = { ...defaultApplicationSettings(), historyLimit: 5, layout: { treeWidth: 280 } };

function workspaceBridge(): XqWorkspaceBridge {
  return {
    publishState: (state) => void published.push(state),
    requestState: () => {},
    sendAction: () => {},
    onState: () => () => {},
    onAction: (handler) => {
      workspaceAction = handler;
      return () => {};
    },
  };
}

// On a slow machine the idle slots between the steps come to the panes made ahead, the Graph
// pane among them, which watches its canvas's size: jsdom has no ResizeObserver.
beforeAll(() => {
  if (typeof window.ResizeObserver === "undefined") {
    setGlobal(
      "ResizeObserver",
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
  }
});

beforeEach(() => {
  bridge = fakeBridge(0);
  published = [];
  setGlobal("xqBridge", bridge);
  setGlobal("xqWindow", { postMessage: () => {} });
  setGlobal("xqWorkspace", workspaceBridge());
});

afterEach(() => {
  cleanup();
  for (const name of ["xqBridge", "xqWindow", "xqWorkspace"]) setGlobal(name, undefined);
});

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

describe("Workbench", () => {
  it("asks for the simulation state at start and publishes the Data Change state", async () => {
    render(<Workbench firstStart={false} settings={settings} />, { wrapper: InTheme });
    await settle();
    expect(bridge.commands[0]).toMatchObject({ command: "getSimulationState", params: {} });
    expect(published[0]).toMatchObject({ schemaVersion: 1, revision: 1, connectionState: "disconnected" });
    // A Data Change window that opens asks for the current values: it is answered though
    // nothing changed, in a state that names its request.
    act(() => workspaceAction?.({ type: "requestState", token: "opened" }));
    expect(published.at(-1)).toMatchObject({ revision: 2, answers: "opened", dataChanges: [] });
  });

  it("refuses an invalid location with the endpoint sentence and puts the field back", async () => {
    render(<Workbench firstStart={false} settings={settings} />, { wrapper: InTheme });
    const field = (await screen.findByRole("textbox", { name: "OPC UA location" })) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "http://x" } });
    fireEvent.submit(field.closest("form")!);
    await waitFor(() =>
      expect(operationFeedbackEntries().find((entry) => entry.title === "Open location failed")).toMatchObject({
        message: "Enter a valid opc.tcp://, opc.ws://, opc.wss://, opc.http:// or opc.https:// endpoint",
      }),
    );
    await waitFor(() => expect(field.value).toBe("opc.tcp://localhost:4840#"));
  });

  it("follows the connection state and shows the session info with the token masked", async () => {
    render(<Workbench firstStart={false} settings={settings} />, { wrapper: InTheme });
    await settle();
    await act(async () => {
      bridge.notification([
        { type: "clientState", state: "connected" },
        {
          type: "connectionInfo",
          secureChannel: { state: "Open" },
          session: { sessionId: "ns=1;i=7", authenticationToken: "b64-secret" },
        },
      ]);
    });
    expect(await screen.findByRole("button", { name: "Disconnect" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Tools" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Session Info" }));
    const table = await screen.findByRole("region", { name: "Session Info" });
    expect(await within(table).findByText("ns=1;i=7")).toBeTruthy();
    expect(within(table).queryByText("b64-secret")).toBeNull();
  });
});

// The native side as the workbench meets it: every command answered Good and every operation
// through `respond`, each one task after it was sent.
function answering(respond: (operation: Record<string, unknown>) => { serviceResult: number; result?: unknown }) {
  const sendCommand = bridge.sendCommand;
  const sendOperations = bridge.sendOperations;
  bridge.sendCommand = (command) => {
    sendCommand.call(bridge, command);
    setTimeout(() => bridge.commandResult({ handle: command.handle, statusCode: 0 }), 0);
  };
  bridge.sendOperations = (operations) => {
    sendOperations.call(bridge, operations);
    setTimeout(() => {
      for (const operation of operations) bridge.result({ handle: operation.handle, ...respond(operation) });
    }, 0);
  };
}

const pump = { nodeId: "ns=2;s=Pump", browseName: "2:Pump", displayName: "Pump", nodeClass: 1, isForward: true, referenceTypeId: "i=35", typeDefinitionId: "i=58" };

function browsedNodes(): string[] {
  return bridge.operationBatches
    .flat()
    .filter((operation) => operation.operation === "Browse")
    .map((operation) => String((operation.nodeToBrowse as { nodeId: string }).nodeId));
}

// Objects holds one Pump; everything else has no children, and other operations fail plainly.
function plantServer() {
  answering((operation) => {
    if (operation.operation !== "Browse") return { serviceResult: 0x80000000 };
    const { nodeId } = operation.nodeToBrowse as { nodeId: string };
    return { serviceResult: 0, result: { references: nodeId === "i=85" ? [pump] : [] } };
  });
}

async function connected() {
  await act(async () => bridge.notification([{ type: "clientState", state: "connected" }]));
  return screen.findByRole("button", { name: "Disconnect" });
}

describe("Workbench flows", () => {
  // The panes and dialogs these flows open are loaded before the tests, so that waiting for one
  // to show waits for the page and not for a module compiled on a busy machine.
  beforeAll(() => Promise.all([ConnectionSettingsDialog, AddressSpaceTreePane, MonitoringPane, DiscoveryPane].map((pane) => pane.load())));

  // The prompt is not in the window's first load: its first showing waits for its chunk.
  it("asks for a saved connection's password in its prompt and connects with the answer", async () => {
    const plant = "opc.tcp://plant:4840";
    const security = { ...defaultConnectionSecurity(), userIdentityType: "username", username: "operator" };
    answering((operation) =>
      operation.operation === "ListConnectionProfiles"
        ? {
            serviceResult: 0,
            result: {
              schemaVersion: 1,
              lastSelectedProfileId: "",
              profiles: [{ id: "p1", name: "Plant", endpointUrl: plant, hasStoredPassword: false, security }],
            },
          }
        : { serviceResult: 0x80000000 },
    );
    render(<Workbench firstStart={false} settings={settings} />, { wrapper: InTheme });
    const field = (await screen.findByRole("textbox", { name: "OPC UA location" })) as HTMLInputElement;
    await waitFor(() => expect(bridge.operationBatches.flat().some((operation) => operation.operation === "ListConnectionProfiles")).toBe(true));
    await settle();
    fireEvent.change(field, { target: { value: plant + "#" } });
    fireEvent.submit(field.closest("form")!);
    const prompt = await screen.findByRole("dialog", { name: "Connection password" });
    expect(within(prompt).getByText("operator")).toBeTruthy();
    expect(bridge.commands.some((command) => command.command === "connect")).toBe(false);
    fireEvent.change(within(prompt).getByLabelText("Password"), { target: { value: "secret" } });
    fireEvent.click(within(prompt).getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Connection password" })).toBeNull());
    await waitFor(() => expect(bridge.commands.some((command) => command.command === "connect")).toBe(true));
  });

  it("opens the connection dialog on the current endpoint and closes it again", async () => {
    plantServer();
    render(<Workbench firstStart={false} settings={settings} />, { wrapper: InTheme });
    fireEvent.click(await screen.findByRole("button", { name: "Connection" }));
    const dialog = await screen.findByRole("dialog", { name: /Connection Settings/ });
    expect((await within(dialog).findAllByDisplayValue("opc.tcp://localhost:4840")).length).toBeGreaterThan(0);
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: /Connection Settings/ })).toBeNull());
  });

  // The dialog goes in a task after the one that closed it: one opened again in that task stays.
  it("keeps a connection dialog opened again before the closed one has gone", async () => {
    plantServer();
    render(<Workbench firstStart={false} settings={settings} />, { wrapper: InTheme });
    const opener = await screen.findByRole("button", { name: "Connection" });
    fireEvent.click(opener);
    fireEvent.keyDown(await screen.findByRole("dialog", { name: /Connection Settings/ }), { key: "Escape" });
    fireEvent.click(opener);
    await settle();
    await settle();
    expect(screen.getByRole("dialog", { name: /Connection Settings/ })).toBeDefined();
  });

  it("switches the main panes and opens and closes a tool pane", async () => {
    plantServer();
    render(<Workbench firstStart={false} settings={settings} />, { wrapper: InTheme });
    await connected();
    expect(await screen.findByText("Pump")).toBeTruthy();

    fireEvent.click(screen.getByRole("tab", { name: "DataChange" }));
    const subscriptions = await screen.findByRole("region", { name: "Subscriptions" });
    expect(screen.getByRole("tab", { name: "DataChange", selected: true })).toBeTruthy();

    fireEvent.click(screen.getByRole("tab", { name: "Explore" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Subscriptions" })).toBeNull());
    expect(screen.getByText("Pump")).toBeTruthy();
    const shortcuts = await screen.findByRole("region", { name: "Node Shortcuts" });

    // A pane shown before comes back as it was left, its elements kept rather than built again.
    fireEvent.click(screen.getByRole("tab", { name: "DataChange" }));
    expect(await screen.findByRole("region", { name: "Subscriptions" })).toBe(subscriptions);
    fireEvent.click(screen.getByRole("tab", { name: "History" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Subscriptions" })).toBeNull());
    fireEvent.click(screen.getByRole("tab", { name: "Explore" }));
    expect(await screen.findByRole("region", { name: "Node Shortcuts" })).toBe(shortcuts);

    fireEvent.click(screen.getByRole("button", { name: "Tools" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Discovery" }));
    const tool = await screen.findByRole("tab", { name: /Discovery/, selected: true });
    expect(tool).toBeTruthy();
    fireEvent.click(within(tool).getByRole("button", { name: /Close/ }));
    await waitFor(() => expect(screen.queryByRole("tab", { name: /Discovery/ })).toBeNull());
    expect(screen.getByRole("tab", { name: "Explore", selected: true })).toBeTruthy();
  });

  it("keeps the tree while a lost connection is retried and rebuilds it from the server once it is back", async () => {
    plantServer();
    render(<Workbench firstStart={false} settings={settings} />, { wrapper: InTheme });
    await connected();
    await screen.findByText("Pump");
    const before = browsedNodes().filter((nodeId) => nodeId === "i=85").length;

    await act(async () => bridge.notification([{ type: "clientState", state: "reconnecting", resourcesInvalidated: true }]));
    expect(await screen.findByRole("button", { name: "Automatic Retry" })).toBeTruthy();
    // The render that shows the retry still shows the tree, and the note says why.
    expect(screen.getByText("Pump")).toBeTruthy();
    expect(screen.getByRole("status", { name: "Connection note" }).textContent).toBe(
      "The connection to the server was lost. Retrying…",
    );

    await connected();
    expect(await screen.findByText("Pump")).toBeTruthy();
    expect(browsedNodes().filter((nodeId) => nodeId === "i=85").length).toBeGreaterThan(before);
  });
});
