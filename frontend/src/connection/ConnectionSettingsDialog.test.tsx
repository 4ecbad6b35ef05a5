import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { parseEndpoints } from "../discovery";
import { ConnectionSettingsDialog, type ConnectionSettingsDialogProps } from "./ConnectionSettingsDialog";
import { defaultConnectionSecurity, parseConnectionProfiles } from "../settings";

afterEach(cleanup);

const none = "http://opcfoundation.org/UA/SecurityPolicy#None";
const basic = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
const endpoints = parseEndpoints([
  { endpointUrl: "opc.tcp://sim:4840", messageSecurityMode: "None", securityPolicyUri: none, userTokens: [{ policyId: "anon", userIdentityType: "anonymous" }, { policyId: "user", userIdentityType: "username" }] },
  { endpointUrl: "opc.tcp://sim:4840", messageSecurityMode: "SignAndEncrypt", securityPolicyUri: basic, securityLevel: 5, userTokens: [{ policyId: "anon", userIdentityType: "anonymous" }] },
]);

function renderDialog(overrides: Partial<ConnectionSettingsDialogProps> = {}) {
  const props: ConnectionSettingsDialogProps = {
    open: true,
    bridge: { sendOperations: vi.fn(async () => [{ serviceResult: 0, result: { root: "/pki", own: [] } }]) } as never,
    endpointUrl: "",
    security: defaultConnectionSecurity(),
    profiles: [],
    selectedProfileId: "",
    onDiscover: vi.fn(async () => endpoints),
    onFindServers: vi.fn(async () => []),
    onApply: vi.fn(async () => undefined),
    onSave: vi.fn(async () => undefined),
    onDeleteProfile: vi.fn(),
    onClose: vi.fn(),
    ...overrides,
  };
  render(<ConnectionSettingsDialog {...props} />);
  return props;
}

const typeUrl = (url: string) => {
  const field = screen.getByLabelText("Server URL");
  fireEvent.change(field, { target: { value: url } });
  fireEvent.keyDown(field, { key: "Enter" });
};

describe("ConnectionSettingsDialog", () => {
  it("refuses a URL that is not an OPC UA endpoint with the form's sentence", async () => {
    const props = renderDialog();
    typeUrl("http://x");
    expect(await screen.findByText("Enter a valid opc.tcp://, opc.ws://, opc.wss://, opc.http:// or opc.https:// endpoint")).toBeTruthy();
    expect(props.onDiscover).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Connect" })).toHaveProperty("disabled", true);
  });

  it("shows the discovery failure as the warning", async () => {
    renderDialog({ onDiscover: vi.fn(async () => Promise.reject(new Error("No endpoint found at opc.tcp://localhost:1"))) });
    typeUrl("opc.tcp://localhost:1");
    expect(await screen.findByText("No endpoint found at opc.tcp://localhost:1")).toBeTruthy();
  });

  it("drops a failed attempt's error once the URL changes", async () => {
    renderDialog({ onApply: vi.fn(async () => Promise.reject(new Error("BadSecurityChecksFailed (0x80130000)"))) });
    typeUrl("opc.tcp://sim:4840");
    const connect = screen.getByRole("button", { name: "Connect" });
    await waitFor(() => expect(connect).toHaveProperty("disabled", false));
    fireEvent.click(connect);
    expect(await screen.findByText("BadSecurityChecksFailed (0x80130000)")).toBeTruthy();
    typeUrl("opc.tcp://other:4840");
    await waitFor(() => expect(screen.queryByText("BadSecurityChecksFailed (0x80130000)")).toBeNull());
  });

  // A retry (after trusting the server's certificate, say) opens with the failed attempt's
  // security, password and remember choice; the strongest endpoint must not replace its own.
  it("keeps the endpoint, password and remember choice of the attempt it retries", async () => {
    const attempt = { ...defaultConnectionSecurity(), userIdentityType: "username", userTokenPolicyId: "user", username: "operator" };
    const props = renderDialog({ endpointUrl: "opc.tcp://sim:4840", security: attempt, password: "secret", passwordUrl: "opc.tcp://sim:4840", rememberPassword: true });
    const connect = screen.getByRole("button", { name: "Connect" });
    await waitFor(() => expect(connect).toHaveProperty("disabled", false));
    expect(screen.getByRole("combobox", { name: "Endpoint" }).textContent).toBe("None · #None");
    expect(screen.getByRole("checkbox", { name: "Remember password" })).toHaveProperty("checked", true);
    fireEvent.click(connect);
    await waitFor(() => expect(props.onApply).toHaveBeenCalled());
    expect(props.onApply).toHaveBeenCalledWith(
      "opc.tcp://sim:4840",
      expect.objectContaining({ messageSecurityMode: "None", userIdentityType: "username", username: "operator" }),
      "secret",
      "",
      true,
      expect.anything(),
    );
  });

  it("picks the strongest endpoint and connects with it", async () => {
    const props = renderDialog();
    typeUrl("opc.tcp://sim:4840");
    const connect = screen.getByRole("button", { name: "Connect" });
    await waitFor(() => expect(connect).toHaveProperty("disabled", false));
    expect(screen.getByRole("combobox", { name: "Endpoint" }).textContent).toBe("Sign & Encrypt · #Basic256Sha256");
    fireEvent.click(connect);
    await waitFor(() => expect(props.onApply).toHaveBeenCalled());
    expect(props.onApply).toHaveBeenCalledWith(
      "opc.tcp://sim:4840",
      expect.objectContaining({ messageSecurityMode: "SignAndEncrypt", securityPolicyUri: basic, userIdentityType: "anonymous", userTokenPolicyId: "anon" }),
      "",
      "",
      false,
      { allowUnencryptedPassword: false, serverUrl: "opc.tcp://sim:4840" },
    );
  });

  it("submits once for a second click that comes before the busy look is drawn, and then shows it", async () => {
    let finish = () => {};
    const onApply = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    renderDialog({ onApply });
    typeUrl("opc.tcp://sim:4840");
    const connect = screen.getByRole("button", { name: "Connect" });
    await waitFor(() => expect(connect).toHaveProperty("disabled", false));
    // Both clicks in one turn: the busy look is a background draw that has not landed yet.
    act(() => {
      connect.click();
      connect.click();
    });
    expect(onApply).toHaveBeenCalledTimes(1);
    expect(screen.getByLabelText("Server URL")).toHaveProperty("disabled", true);
    await act(async () => finish());
    await waitFor(() => expect(screen.getByRole("button", { name: "Connect" })).toHaveProperty("disabled", false));
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    expect(onApply).toHaveBeenCalledTimes(2);
  });

  it("connects to the typed host, not the one the server advertises, and a retry sends what was typed", async () => {
    const advertised = parseEndpoints([
      { endpointUrl: "opc.tcp://vm:42809", messageSecurityMode: "None", securityPolicyUri: none, userTokens: [{ policyId: "user", userIdentityType: "username" }] },
    ]);
    const onApply = vi.fn(async () => Promise.reject(new Error("Connect failed with status BadConnectionRejected (0x80AC0000)")));
    renderDialog({ onDiscover: vi.fn(async () => advertised), onApply });
    typeUrl("opc.tcp://localhost:42809");
    expect(await screen.findByText("Advertised URL: opc.tcp://vm:42809")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Username"), { target: { value: "op" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "secret" } });
    fireEvent.click(screen.getByRole("checkbox", { name: "Remember password" }));
    const connect = screen.getByRole("button", { name: "Connect" });
    await waitFor(() => expect(connect).toHaveProperty("disabled", false));
    fireEvent.click(connect);
    expect(await screen.findByText(/BadConnectionRejected/)).toBeTruthy();
    await waitFor(() => expect(connect).toHaveProperty("disabled", false));
    fireEvent.click(connect);
    await waitFor(() => expect(onApply).toHaveBeenCalledTimes(2));
    for (const call of onApply.mock.calls as unknown[][]) {
      expect(call[0]).toBe("opc.tcp://localhost:42809");
      expect(call[2]).toBe("secret");
      expect(call[4]).toBe(true);
      expect(call[5]).toEqual({ allowUnencryptedPassword: false, serverUrl: "opc.tcp://localhost:42809" });
    }
    expect(screen.getByLabelText("Server URL")).toHaveProperty("value", "opc.tcp://localhost:42809");
  });

  it.each([
    [{ connected: true }, "Apply & Reconnect"],
    [{ pending: true }, "Connecting…"],
    [{}, "Connect"],
  ])("labels the apply button for %j", (state, label) => {
    renderDialog({ ...state, endpointUrl: "opc.tcp://sim:4840" });
    expect(screen.getByRole("button", { name: label })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Save" }) !== null).toBe(label !== "Apply & Reconnect");
  });

  it.each([
    [{ pending: true }, "Connecting… Cancel stops the attempt."],
    [{ pending: true, retryReason: "The server did not answer in time." }, "The server did not answer in time. Trying again… Cancel stops the attempt."],
  ])("says how the attempt goes for %j", (state, text) => {
    renderDialog({ ...state, endpointUrl: "opc.tcp://sim:4840" });
    expect(screen.getAllByRole("status").map((status) => status.textContent)).toContain(text);
  });

  it("offers the unencrypted-password opt-in with a warning and passes the consent on", async () => {
    const security = { ...defaultConnectionSecurity(), userIdentityType: "username", userTokenPolicyId: "user", username: "op" };
    const props = renderDialog({ endpointUrl: "opc.tcp://sim:4840", security, connected: true, onDiscover: vi.fn(async () => [endpoints[0]]) });
    await waitFor(() => expect(screen.getByRole("combobox", { name: "Endpoint" }).textContent).toBe("None · #None"));
    fireEvent.click(screen.getByRole("button", { name: "Advanced" }));
    expect(screen.getByRole("alert").textContent).toContain("This endpoint does not encrypt the password");
    fireEvent.click(screen.getByRole("checkbox", { name: "Allow sending the password unencrypted" }));
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "secret" } });
    fireEvent.click(screen.getByRole("button", { name: "Apply & Reconnect" }));
    await waitFor(() => expect(props.onApply).toHaveBeenCalled());
    expect(props.onApply).toHaveBeenCalledWith("opc.tcp://sim:4840", expect.objectContaining({ username: "op" }), "secret", "", false, { allowUnencryptedPassword: true, serverUrl: "opc.tcp://sim:4840" });
  });

  it("lists the history with its summary and names each remove button", async () => {
    const { profiles } = parseConnectionProfiles({
      schemaVersion: 1,
      profiles: [{ id: "p1", endpointUrl: "opc.tcp://sim:4840", name: "Simulation", security: { messageSecurityMode: "Sign", securityPolicyUri: basic, userIdentityType: "username", username: "op" } }],
    });
    const props = renderDialog({ profiles });
    fireEvent.click(screen.getByRole("button", { name: "History" }));
    const list = screen.getByRole("list", { name: "Connection history" });
    expect(within(list).getByText(/^Sign · Basic256Sha256 · op/).textContent).toBe("Sign · Basic256Sha256 · opNot connected yet");
    fireEvent.click(within(list).getByRole("button", { name: "Remove Simulation from history" }));
    expect(props.onDeleteProfile).toHaveBeenCalledWith(profiles[0]);
  });
});
