import { describe, expect, it } from "vitest";
import { discoverEndpoints, saveConnection } from "./connection-actions";
import { defaultConnectionSecurity, type ProfilesBridge } from "../settings";

function bridge(answer: unknown, status = 0, message?: string) {
  const sent: unknown[] = [];
  const fake: ProfilesBridge = {
    sendOperations: (operations) => {
      sent.push(...operations);
      return Promise.resolve((answer === undefined ? [] : [answer]) as never);
    },
    sendCommand: (_command, params) => {
      sent.push(params);
      return Promise.resolve({ statusCode: status, ...(message ? { message } : {}) });
    },
  };
  return { fake, sent };
}

describe("discoverEndpoints", () => {
  it.each([
    ["a refused connection", { serviceResult: 0x80ac0000, result: {} }, "No endpoint found at opc.tcp://localhost:1: the host is unknown or unreachable, or refused the connection, BadConnectionRejected (0x80AC0000)"],
    ["another Bad status", { serviceResult: 0x800a0000, result: {} }, "Endpoint discovery failed with status BadTimeout (0x800A0000)"],
    ["a result that is not a list", { serviceResult: 0, result: {} }, "Endpoint discovery returned invalid data"],
  ])("fails on %s", async (_case, answer, message) => {
    await expect(discoverEndpoints(bridge(answer).fake, "opc.tcp://localhost:1")).rejects.toThrow(message);
  });

  it("sends the trust settings only when given", async () => {
    const { fake, sent } = bridge({ serviceResult: 0, result: [] });
    await discoverEndpoints(fake, "opc.tcp://h");
    await discoverEndpoints(fake, "opc.tcp://h", { trustMode: "pkiFolder", pkiFolderPath: "" });
    expect(sent).toEqual([
      { operation: "GetEndpoints", endpointUrl: "opc.tcp://h", localeIds: [], profileUris: [] },
      { operation: "GetEndpoints", endpointUrl: "opc.tcp://h", trustMode: "pkiFolder", pkiFolderPath: "", localeIds: [], profileUris: [] },
    ]);
  });
});

describe("saveConnection", () => {
  it.each([
    ["a remembered password", "pw", true, { password: "pw", rememberPassword: true }],
    ["remembering with no password typed", "", true, { password: "" }],
    ["a password not remembered", "pw", false, { password: "", rememberPassword: false }],
  ])("sends %s", async (_case, password, remember, expected) => {
    const { fake, sent } = bridge(undefined);
    await saveConnection(fake, "opc.tcp://h", defaultConnectionSecurity(), password, "p1", remember);
    const form = JSON.parse((sent[0] as { jsonConfig: string }).jsonConfig);
    expect(form).toEqual({ endpointUrl: "opc.tcp://h", security: defaultConnectionSecurity(), ...expected, profileId: "p1", saveProfile: true });
  });

  it("fails with the native side's cause, else with the status", async () => {
    const { fake } = bridge(undefined, 0x80890000);
    await expect(saveConnection(fake, "opc.tcp://h", defaultConnectionSecurity(), "", "", false)).rejects.toThrow(
      "Save failed with status BadConfigurationError (0x80890000)",
    );
    const cause = "The connection profile could not be saved: the folder /cfg is not writable. The saved connections are as they were.";
    const told = bridge(undefined, 0x80020000, cause);
    await expect(saveConnection(told.fake, "opc.tcp://h", defaultConnectionSecurity(), "", "", false)).rejects.toThrow(cause);
  });
});
