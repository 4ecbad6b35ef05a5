import { describe, expect, it } from "vitest";
import { parseEndpoints } from "../discovery";
import {
  applyEndpointSecurity,
  connectionUrl,
  ownCertificatePaths,
  parseEndpointLocation,
  passwordWouldTravelInClear,
  preferredEndpoint,
  profileSummary,
} from "./connection-form";
import { defaultConnectionSecurity } from "../settings";

const policy = (name: string) => "http://opcfoundation.org/UA/SecurityPolicy#" + name;

describe("parseEndpointLocation", () => {
  it.each([
    [" OPC.TCP://Host:4840/path#i=85 ", { endpointUrl: "opc.tcp://Host:4840/path", browsePath: "i=85" }],
    ["opc.https://h/ua", { endpointUrl: "opc.https://h/ua", browsePath: "" }],
    ["opc.tcp://[::1]:4840", { endpointUrl: "opc.tcp://[::1]:4840", browsePath: "" }],
  ])("reads %j", (typed, expected) => {
    expect(parseEndpointLocation(typed)).toEqual(expected);
  });

  it.each(["http://x", "opc.tcp://", "opc.tcp://user:pw@h:4840", "opc.tcp://h:port", "opc.tcp://h/a b", "opc.tcp://h\\x", ""])(
    "refuses %j",
    (typed) => {
      expect(() => parseEndpointLocation(typed)).toThrow(
        "Enter a valid opc.tcp://, opc.ws://, opc.wss://, opc.http:// or opc.https:// endpoint",
      );
    },
  );
});

const endpoints = parseEndpoints([
  { endpointUrl: "opc.tcp://h", messageSecurityMode: "None", securityPolicyUri: policy("None"), securityLevel: 0, userTokens: [{ policyId: "anon", userIdentityType: "anonymous" }] },
  { endpointUrl: "opc.tcp://h", messageSecurityMode: "Sign", securityPolicyUri: policy("Basic256Sha256"), securityLevel: 9, userTokens: [{ policyId: "u", userIdentityType: "username" }] },
  { endpointUrl: "opc.tcp://h", messageSecurityMode: "SignAndEncrypt", securityPolicyUri: policy("Basic256Sha256"), securityLevel: 3, serverCertificateSha256: "CAFE", userTokens: [{ policyId: "u", userIdentityType: "username" }, { policyId: "c", userIdentityType: "certificate" }] },
  { endpointUrl: "opc.tcp://h", messageSecurityMode: "SignAndEncrypt", securityPolicyUri: policy("Aes256_Sha256_RsaPss"), securityLevel: 50, userTokens: [{ policyId: "i", userIdentityType: "issuedToken" }] },
]);

describe("endpoint choice", () => {
  it("prefers the strongest mode with a supported token, then the highest level", () => {
    expect(preferredEndpoint(endpoints)?.securityPolicyUri).toBe(policy("Basic256Sha256"));
    expect(preferredEndpoint(endpoints)?.messageSecurityMode).toBe("SignAndEncrypt");
    expect(preferredEndpoint([endpoints[3]])).toBeUndefined();
  });

  it.each([
    ["the same identity and policy", { userIdentityType: "certificate", userTokenPolicyId: "c" }, false, ["certificate", "c"]],
    ["the identity under another policy id", { userIdentityType: "username", userTokenPolicyId: "old" }, false, ["username", "u"]],
    ["an identity the endpoint lacks", { userIdentityType: "anonymous" }, false, ["", ""]],
  ])("applies an endpoint keeping %s", (_case, given, takeSingle, [identity, policyId]) => {
    const applied = applyEndpointSecurity({ ...defaultConnectionSecurity(), ...given }, endpoints[2], takeSingle);
    expect([applied.userIdentityType, applied.userTokenPolicyId]).toEqual([identity, policyId]);
    expect(applied).toMatchObject({ messageSecurityMode: "SignAndEncrypt", serverCertificateSha256: "CAFE" });
  });

  it("takes a single token only when asked", () => {
    expect(applyEndpointSecurity(defaultConnectionSecurity(), endpoints[1], true).userIdentityType).toBe("username");
    expect(applyEndpointSecurity(defaultConnectionSecurity(), endpoints[1], false).userIdentityType).toBe("");
  });
});

describe("form texts", () => {
  it.each([
    [{}, "No security · anonymous"],
    [{ messageSecurityMode: "SignAndEncrypt", securityPolicyUri: policy("Basic256Sha256"), userIdentityType: "username", username: "op" }, "SignAndEncrypt · Basic256Sha256 · op"],
    [{ messageSecurityMode: "Sign", securityPolicyUri: policy("Basic256"), userIdentityType: "username" }, "Sign · Basic256 · username"],
  ])("summarises %j", (security, summary) => {
    expect(profileSummary({ ...defaultConnectionSecurity(), ...security })).toBe(summary);
  });

  it("builds own certificate paths below the root without doubled separators", () => {
    expect(ownCertificatePaths("/pki//", "a.der", "a.pem")).toEqual({
      certificate: "/pki/ApplCerts/own/certs/a.der",
      key: "/pki/ApplCerts/own/private/a.pem",
    });
  });

  it.each([
    ["a None endpoint whose token names no policy", { messageSecurityMode: "None" }, "", true],
    ["a None endpoint whose token encrypts the password", { messageSecurityMode: "None" }, policy("Basic256Sha256"), false],
    ["a signed and encrypted channel", { messageSecurityMode: "SignAndEncrypt" }, "", false],
  ])("knows when a password would travel in clear: %s", (_case, security, tokenPolicy, expected) => {
    const [endpoint] = parseEndpoints([
      { endpointUrl: "opc.tcp://h", messageSecurityMode: "None", securityPolicyUri: policy("None"), userTokens: [{ policyId: "u", userIdentityType: "username", securityPolicyUri: tokenPolicy }] },
    ]);
    const settings = { ...defaultConnectionSecurity(), ...security, userIdentityType: "username", userTokenPolicyId: "u" };
    expect(passwordWouldTravelInClear(settings, endpoint)).toBe(expected);
  });
});

describe("connectionUrl", () => {
  it.each([
    // The server's own host name gives way to the typed one.
    ["opc.tcp://localhost:42809", "opc.tcp://vm:42809", "opc.tcp://localhost:42809"],
    ["opc.tcp://127.0.0.1:4840/", "opc.tcp://vm:4840", "opc.tcp://127.0.0.1:4840/"],
    ["opc.tcp://localhost:4840#i=85", "opc.tcp://VM.local:4840/", "opc.tcp://localhost:4840"],
    ["opc.tcp://[::1]:4840", "opc.tcp://vm:4840", "opc.tcp://[::1]:4840"],
    // An endpoint on another port or path keeps them, reached through the typed host.
    ["opc.tcp://localhost:4840", "opc.tcp://vm:4841/ua", "opc.tcp://localhost:4841/ua"],
    ["opc.tcp://10.0.0.2:4840", "opc.https://vm:443/ua", "opc.https://10.0.0.2:443/ua"],
    // Nothing to keep: the advertised URL as it stands.
    ["not a url", "opc.tcp://vm:4840", "opc.tcp://vm:4840"],
  ])("typed %j, advertised %j → %j", (typed, advertised, expected) => {
    expect(connectionUrl(typed, advertised)).toBe(expected);
  });
});
