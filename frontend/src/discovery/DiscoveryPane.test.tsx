import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DiscoveryPane } from "./DiscoveryPane";
import type { DiscoveryBridge } from "./discovery";

afterEach(cleanup);

function bridgeAnswering(answers: Record<string, { serviceResult: number; result?: unknown }>) {
  const sent: Record<string, unknown>[] = [];
  const bridge: DiscoveryBridge = {
    sendOperations: (operations) => {
      const operation = operations[0] as Record<string, unknown>;
      sent.push(operation);
      return Promise.resolve([answers[operation.operation as string]] as never);
    },
  };
  return { bridge, sent };
}

async function chooseService(label: string) {
  fireEvent.mouseDown(screen.getByRole("combobox", { name: "Service" }));
  fireEvent.click(await screen.findByRole("option", { name: label }));
}

describe("DiscoveryPane", () => {
  // The grids are heavy in this DOM: each test sends once, so a loaded machine stays within a test's time.
  async function sendFindServers() {
    const { bridge, sent } = bridgeAnswering({
      FindServers: { serviceResult: 0, result: [{ applicationUri: "urn:plant", applicationType: "Server", discoveryUrls: ["opc.tcp://p"] }] },
    });
    render(<DiscoveryPane bridge={bridge} initialUrl="opc.tcp://localhost:4840" />);
    expect(screen.getByLabelText("Discovery URL")).toHaveProperty("value", "opc.tcp://localhost:4840");
    await chooseService("FindServers");
    fireEvent.change(screen.getByLabelText("Server URIs"), { target: { value: "urn:a, ,urn:b" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(await screen.findByText("urn:plant")).toBeTruthy();
    return sent;
  }

  it("sends FindServers with the listed server URIs and shows its rows under the mode's titles", async () => {
    const sent = await sendFindServers();
    expect(sent).toEqual([{ operation: "FindServers", endpointUrl: "opc.tcp://localhost:4840", localeIds: [], serverUris: ["urn:a", "urn:b"] }]);
    expect(screen.getByRole("columnheader", { name: "Application Name" })).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
  });

  it("keeps each service's rows in the one outcome across a switch, with their details", async () => {
    await sendFindServers();
    await chooseService("GetEndpoints");
    expect(screen.queryByText("urn:plant")).toBeNull();
    expect(screen.getByRole("columnheader", { name: "Endpoint URL" })).toBeTruthy();
    await chooseService("FindServers");
    expect(await screen.findByText("urn:plant")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    const dialog = await screen.findByRole("dialog", { name: "Discovery Details" });
    expect(within(dialog).getByText(/"applicationUri": "urn:plant"/)).toBeTruthy();
  });

  it("shows a failure as an alert and keeps the earlier rows", async () => {
    const { bridge } = bridgeAnswering({ GetEndpoints: { serviceResult: 0x80ac0000, result: {} } });
    render(<DiscoveryPane bridge={bridge} initialUrl="opc.tcp://localhost:1" />);
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Discovery failed: BadConnectionRejected (0x80AC0000)");
    await chooseService("FindServers");
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("sends RegisterServer2 without mDNS unless the box is ticked", async () => {
    const { bridge, sent } = bridgeAnswering({ RegisterServer2: { serviceResult: 0, result: { configurationResults: [] } } });
    render(<DiscoveryPane bridge={bridge} initialUrl="opc.tcp://lds:4840" />);
    await chooseService("RegisterServer2");
    expect(screen.getByLabelText("mDNS server name")).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("Server names"), { target: { value: "en=Plant\nSecond" } });
    fireEvent.change(screen.getByLabelText("Discovery URLs"), { target: { value: "opc.tcp://a, opc.tcp://b" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(sent).toHaveLength(1));
    expect(sent[0]).not.toHaveProperty("mdnsConfiguration");
    expect(sent[0].server).toMatchObject({
      serverNames: [{ locale: "en", text: "Plant" }, { locale: "", text: "Second" }],
      discoveryUrls: ["opc.tcp://a", "opc.tcp://b"],
      serverType: "Server",
      isOnline: true,
    });
  });
});
