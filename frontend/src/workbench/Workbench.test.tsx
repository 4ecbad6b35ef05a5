import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeBridge, type FakeBridge } from "../bridge/tests/fake-bridge";
import type { XqWorkspaceBridge } from "../bridge/page-globals";
import { defaultApplicationSettings } from "../settings";
import { Workbench } from "./Workbench";
import type { SettingsAccess } from "./workbench-services";
import { operationFeedbackEntries } from "../shared/operation-feedback";

let bridge: FakeBridge;
let published: unknown[];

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
    onAction: () => () => {},
  };
}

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
    render(<Workbench firstStart={false} settings={settings} />);
    await settle();
    expect(bridge.commands[0]).toMatchObject({ command: "getSimulationState", params: {} });
    expect(published[0]).toMatchObject({ schemaVersion: 1, revision: 1, connectionState: "disconnected" });
  });

  it("refuses an invalid location with the endpoint sentence and puts the field back", async () => {
    render(<Workbench firstStart={false} settings={settings} />);
    await settle();
    const field = screen.getByRole("textbox", { name: "OPC UA location" }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "http://x" } });
    fireEvent.submit(field.closest("form")!);
    await settle();
    expect(operationFeedbackEntries().find((entry) => entry.title === "Open location failed")).toMatchObject({
      message: "Enter a valid opc.tcp://, opc.ws://, opc.wss://, opc.http:// or opc.https:// endpoint",
    });
    expect(field.value).toBe("opc.tcp://localhost:4840#");
  });

  it("follows the connection state and shows the session info with the token masked", async () => {
    render(<Workbench firstStart={false} settings={settings} />);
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
    await settle();
    expect(screen.getByRole("button", { name: "Disconnect" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Tools" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Session Info" }));
    await settle();
    const table = screen.getByRole("region", { name: "Session Info" });
    expect(within(table).getByText("ns=1;i=7")).toBeTruthy();
    expect(within(table).queryByText("b64-secret")).toBeNull();
  });
});
