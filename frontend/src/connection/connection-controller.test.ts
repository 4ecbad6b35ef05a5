import { describe, expect, it } from "vitest";
import { ConnectionController, CredentialError, type ControllerView } from "./connection-controller";
import { defaultConnectionSecurity, saveApplicationSettings } from "../settings";

type Answer = { statusCode: number; statusCodeName?: string; retrying?: boolean };

function harness(answers: Record<string, Answer | Promise<Answer>> = {}, view: Partial<ControllerView> = {}) {
  const state: ControllerView = {
    state: "disconnected",
    busy: false,
    activity: undefined,
    endpointUrl: "",
    profiles: [],
    selectedProfileId: "",
    security: defaultConnectionSecurity(),
    password: "",
    ...view,
  };
  const sent: { command: string; params: Record<string, unknown> }[] = [];
  const updates: Record<string, unknown>[] = [];
  let listener: ((notification: { type: string; [member: string]: unknown }) => void) | undefined;
  const controller = new ConnectionController(
    {
      sendCommand: (command, params) => {
        sent.push({ command, params });
        return Promise.resolve(answers[command] ?? { statusCode: 0 });
      },
      subscribeNotifications: (next) => {
        listener = next;
        return () => (listener = undefined);
      },
    },
    () => state,
    (patch) => {
      updates.push(patch);
      Object.assign(state, patch);
    },
  );
  return { controller, state, sent, updates, log: (message: string) => listener?.({ type: "log", level: "error", category: "connection", message }) };
}

describe("ConnectionController.connect", () => {
  it("sends the configuration in the caller's turn, and after a settings save in flight only once it has settled", async () => {
    const { controller, sent } = harness();
    void controller.connect("opc.tcp://a", "i=85", "push");
    expect(sent.map((entry) => entry.command)).toEqual(["setClientConfiguration"]);

    let answerSave: (answer: { statusCode: number }) => void = () => undefined;
    const saveAnswer = new Promise<{ statusCode: number }>((resolve) => (answerSave = resolve));
    const later = harness();
    const saving = saveApplicationSettings(
      { sendCommand: () => saveAnswer } as unknown as Parameters<typeof saveApplicationSettings>[0],
      { historyLimit: 7 },
    ).catch(() => undefined);
    const connecting = later.controller.connect("opc.tcp://a", "i=85", "push");
    await Promise.resolve();
    expect(later.sent).toEqual([]);
    answerSave({ statusCode: 0 });
    await saving;
    await connecting;
    expect(later.sent.map((entry) => entry.command)).toEqual(["setClientConfiguration", "connect"]);
  });

  it("configures and connects, with the profile of the selected entry when the URL matches", async () => {
    const security = { ...defaultConnectionSecurity(), userIdentityType: "username", username: "op" };
    const { controller, state, sent } = harness({}, {
      profiles: [{ id: "p1", endpointUrl: "opc.tcp://a", name: "A", lastConnectedAt: "", hasStoredPassword: true, security }],
      selectedProfileId: "p1",
      security,
    });
    await controller.connect("opc.tcp://a", "i=85", "push", { password: "", rememberPassword: true, useStoredPassword: true });
    expect(sent.map((entry) => entry.command)).toEqual(["setClientConfiguration", "connect"]);
    expect(JSON.parse(sent[0].params.jsonConfig as string)).toEqual({
      endpointUrl: "opc.tcp://a",
      profileId: "p1",
      security,
      password: "",
      rememberPassword: true,
      useStoredPassword: true,
    });
    expect(state).toMatchObject({ state: "connecting", busy: false, activity: undefined, endpointUrl: "opc.tcp://a" });
    expect(controller.consumePendingLocation()).toEqual({ browsePath: "i=85", historyMode: "push", profileId: "p1" });
  });

  it.each([
    ["busy", { busy: true }],
    ["connecting", { state: "connecting" }],
    ["reconnecting", { state: "reconnecting" }],
  ])("does nothing while %s", async (_case, view) => {
    const { controller, sent } = harness({}, view as Partial<ControllerView>);
    await controller.connect("opc.tcp://a", "i=85", "replace");
    expect(sent).toEqual([]);
  });

  it.each([
    ["a refused disconnect", { state: "connected" }, { disconnect: { statusCode: 0x80000000 } }, "Disconnect failed with status Bad (0x80000000)", Error],
    ["a refused configuration", {}, { setClientConfiguration: { statusCode: 0x80890000 } }, "Client configuration failed with status BadConfigurationError (0x80890000)", Error],
    ["a refused connect", {}, { connect: { statusCode: 0x80ac0000, statusCodeName: "BadConnectionRejected" } }, "Connect failed with status BadConnectionRejected (0x80AC0000)", Error],
    ["a stored password that is gone", {}, { setClientConfiguration: { statusCode: 0x803e0000 } }, "The saved password is unavailable.", CredentialError],
    ["saved credentials the server rejects", {}, { connect: { statusCode: 0x80210000 } }, "The server rejected the saved credentials.", CredentialError],
  ])("fails on %s with the state error", async (_case, view, answers, message, kind) => {
    const { controller, state } = harness(answers, view as Partial<ControllerView>);
    const attempt = controller.connect("opc.tcp://a", "i=85", "replace", { password: "", rememberPassword: true, useStoredPassword: true });
    await expect(attempt).rejects.toThrow(message);
    await attempt.catch((error) => expect(error).toBeInstanceOf(kind));
    expect(state).toMatchObject({ state: "error", busy: false, activity: undefined });
    expect(controller.pendingLocation()).toBeUndefined();
  });

  it("shows the native reason for a refused configuration beside the status", async () => {
    let answer!: (value: Answer) => void;
    const configured = new Promise<Answer>((resolve) => (answer = resolve));
    const { controller, log } = harness({ setClientConfiguration: configured });
    const attempt = controller.connect("opc.tcp://a", "i=85", "replace", { password: "pw", rememberPassword: false });
    await new Promise((resolve) => setTimeout(resolve, 0));
    log("The password would be sent unencrypted: this endpoint has no message security.");
    answer({ statusCode: 0x80890000 });
    await expect(attempt).rejects.toThrow(
      "Client configuration failed with status BadConfigurationError (0x80890000). The password would be sent unencrypted: this endpoint has no message security.",
    );
  });

  it("waits briefly for a reason logged after the refusal", async () => {
    let answer!: (value: Answer) => void;
    const connected = new Promise<Answer>((resolve) => (answer = resolve));
    const { controller, log } = harness({ connect: connected });
    const attempt = controller.connect("opc.tcp://a", "i=85", "replace");
    await new Promise((resolve) => setTimeout(resolve, 0));
    answer({ statusCode: 0x80890000 });
    await new Promise((resolve) => setTimeout(resolve, 0));
    log("Connection session: No supported authentication security policy");
    await expect(attempt).rejects.toThrow(
      "Connect failed with status BadConfigurationError (0x80890000). Connection session: No supported authentication security policy",
    );
  });

  it.each([
    ["a wrong password", "username", 0x801f0000, "BadUserAccessDenied", "The server rejected the user name or password."],
    ["a rejected user certificate", "certificate", 0x80210000, "BadIdentityTokenRejected", "The server rejected the user certificate."],
    ["anonymous sign-in refused", "anonymous", 0x80200000, "BadIdentityTokenInvalid", "The server does not accept anonymous sign-in on this endpoint."],
    ["an untrusted server certificate", "anonymous", 0x801a0000, "BadCertificateUntrusted", "The server's certificate is not trusted. In Settings, under Trusted and rejected certificates, reload the PKI folder, trust the server's certificate, then connect again."],
  ])("says what %s means instead of the stack's log line", async (_case, identity, code, name, sentence) => {
    let answer!: (value: Answer) => void;
    const connected = new Promise<Answer>((resolve) => (answer = resolve));
    const { controller, log } = harness({ connect: connected }, { security: { ...defaultConnectionSecurity(), userIdentityType: identity } });
    const attempt = controller.connect("opc.tcp://a", "i=85", "replace", { password: "typed", rememberPassword: false });
    await new Promise((resolve) => setTimeout(resolve, 0));
    log("Session cannot be activated with StatusCode " + name + ". The client cannot recover from this, closing the connection.");
    answer({ statusCode: code, statusCodeName: name });
    const error = await attempt.catch((failed: Error) => failed);
    expect(error).not.toBeInstanceOf(CredentialError);
    expect((error as Error).message).toBe(`Connect failed with status ${name} (0x${code.toString(16).toUpperCase()}). ${sentence}`);
  });

  it.each([
    ["certificate", "opc.tcp://127.0.0.1:4840", "127.0.0.1"],
    ["username", "opc.tcp://plant-7.example:4840/ua", "plant-7.example"],
    ["anonymous", "opc.tcp://[::1]:4840", "::1"],
  ])("tells a %s sign-in that the server's certificate does not name the host of %s", async (identity, url, host) => {
    let answer!: (value: Answer) => void;
    const connected = new Promise<Answer>((resolve) => (answer = resolve));
    const { controller, log } = harness({ connect: connected }, { security: { ...defaultConnectionSecurity(), userIdentityType: identity } });
    const attempt = controller.connect(url, "i=85", "replace", { password: "typed", rememberPassword: false });
    await new Promise((resolve) => setTimeout(resolve, 0));
    log("Processing the message returned the error code BadCertificateHostNameInvalid");
    answer({ statusCode: 0x80160000, statusCodeName: "BadCertificateHostNameInvalid" });
    const error = await attempt.catch((failed: Error) => failed);
    expect((error as Error).message).toBe(
      "Connect failed with status BadCertificateHostNameInvalid (0x80160000). The server's certificate does not name " +
        host +
        ", the host this connection uses. Connect by a host name or address that the certificate names, or have the server's certificate issued for this host.",
    );
  });

  it("sends the unencrypted-password consent only when given", async () => {
    const { controller, sent } = harness();
    await controller.connect("opc.tcp://a", "", "replace", { password: "pw", rememberPassword: false, allowUnencryptedPassword: true });
    expect(JSON.parse(sent[0].params.jsonConfig as string)).toMatchObject({ password: "pw", allowUnencryptedPassword: true });
    const second = harness();
    await second.controller.connect("opc.tcp://a", "", "replace", { password: "pw", rememberPassword: false });
    expect(JSON.parse(second.sent[0].params.jsonConfig as string)).not.toHaveProperty("allowUnencryptedPassword");
  });

  it("leaves a retrying connect reconnecting without an error", async () => {
    const { controller, state } = harness({ connect: { statusCode: 0x80ac0000, retrying: true } });
    await controller.connect("opc.tcp://a", "i=85", "replace");
    expect(state.state).toBe("reconnecting");
  });

  it("lets a cancel during a connect through and silences the connect", async () => {
    let answer!: (value: Answer) => void;
    const connecting = new Promise<Answer>((resolve) => (answer = resolve));
    const { controller, state, sent } = harness({ setClientConfiguration: connecting, disconnect: { statusCode: 0x80af0000 } });
    const attempt = controller.connect("opc.tcp://a", "i=85", "replace");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(state.busy).toBe(true);
    await controller.cancel({ allowDisconnected: true });
    answer({ statusCode: 0x80000000 });
    await attempt;
    expect(sent.map((entry) => entry.command)).toEqual(["setClientConfiguration", "disconnect"]);
    expect(state).toMatchObject({ state: "disconnected", busy: false, activity: undefined });
  });
});

describe("ConnectionController.disconnect", () => {
  it.each([
    ["Disconnect", false, 0x80af0000, "Disconnect failed with status BadInvalidState (0x80AF0000)"],
    ["Cancel", false, 0x80000000, "Cancel failed with status Bad (0x80000000)"],
  ])("%s refused (allow disconnected %s) fails and sets error", async (label, allow, code, message) => {
    const { controller, state } = harness({ disconnect: { statusCode: code } }, { state: "connected" });
    await expect(controller.disconnect(label, allow)).rejects.toThrow(message);
    expect(state).toMatchObject({ state: "error", busy: false });
  });

  it("keeps a pending location only until disconnect, and prepareReconnect does not overwrite one", () => {
    const { controller } = harness();
    controller.prepareReconnect("i=2253", "p1");
    controller.prepareReconnect("i=85", "p2");
    expect(controller.pendingLocation()).toEqual({ browsePath: "i=2253", historyMode: "replace", profileId: "p1" });
    controller.clearPendingLocation();
    expect(controller.pendingLocation()).toBeUndefined();
  });
});
