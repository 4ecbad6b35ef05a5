import { describe, expect, it } from "vitest";
import {
  applicationRows,
  discoverLocalServers,
  discoveryOperation,
  emptyRegisteredServer,
  endpointRows,
  networkServerRows,
  parseApplications,
  parseDiscoveryUrls,
  parseEndpoints,
  parseNetworkResult,
  parseServerNames,
  runDiscovery,
  splitList,
  type DiscoveryBridge,
} from "./discovery";

type Answer = { serviceResult: number; result?: unknown } | undefined;

function bridgeAnswering(byOperation: Record<string, Answer>) {
  const sent: { operation: Record<string, unknown>; timeout?: number }[] = [];
  const bridge: DiscoveryBridge = {
    sendOperations: (operations, timeout) => {
      const operation = operations[0] as Record<string, unknown>;
      sent.push({ operation, timeout });
      const answer = byOperation[operation.operation as string];
      return Promise.resolve((answer === undefined ? [] : [answer]) as never);
    },
  };
  return { bridge, sent };
}

const endpoint = (overrides: Record<string, unknown> = {}) => ({
  endpointUrl: "opc.tcp://h:4840",
  messageSecurityMode: "SignAndEncrypt",
  securityPolicyUri: "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
  ...overrides,
});

describe("parseEndpoints", () => {
  it("throws on anything but an array", () => {
    expect(() => parseEndpoints({})).toThrow("Endpoint discovery returned invalid data");
  });

  it.each([
    ["no URL", endpoint({ endpointUrl: "" }), 0],
    ["no security mode", endpoint({ messageSecurityMode: undefined }), 0],
    ["a number as policy", endpoint({ securityPolicyUri: 3 }), 0],
    ["null", null, 0],
    ["a complete endpoint", endpoint(), 1],
  ])("skips or keeps an element with %s", (_case, element, count) => {
    expect(parseEndpoints([element])).toHaveLength(count);
  });

  it("fills absent members and keeps only known token types", () => {
    const [parsed] = parseEndpoints([
      endpoint({
        securityLevel: "high",
        userTokens: [
          { policyId: "u", userIdentityType: "username" },
          { policyId: "x", userIdentityType: "kerberos" },
          "anonymous",
          { policyId: "a", userIdentityType: "anonymous", securityPolicyUri: 5 },
        ],
      }),
    ]);
    expect(parsed.server).toEqual(parseApplications([{}])[0]);
    expect(parsed.securityLevel).toBe(0);
    expect(parsed.serverCertificateSha256).toBe("");
    expect(parsed.userTokens).toEqual([
      { policyId: "u", userIdentityType: "username", issuedTokenType: "", issuerEndpointUrl: "", securityPolicyUri: "" },
      { policyId: "a", userIdentityType: "anonymous", issuedTokenType: "", issuerEndpointUrl: "", securityPolicyUri: "" },
    ]);
  });
});

describe("row builders", () => {
  it("lists each user identity type once, in order of first appearance", () => {
    const parsed = parseEndpoints([
      endpoint({
        userTokens: [
          { policyId: "u1", userIdentityType: "username" },
          { policyId: "u2", userIdentityType: "username" },
          { policyId: "a", userIdentityType: "anonymous" },
        ],
      }),
    ]);
    expect(endpointRows(parsed)).toEqual([
      ["opc.tcp://h:4840", "SignAndEncrypt", "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", "username, anonymous"],
    ]);
  });

  it("shows a dash for an unnamed application and joins the lists", () => {
    const applications = parseApplications([
      { applicationUri: "urn:a", applicationType: "Server", discoveryUrls: ["opc.tcp://a", 7, "opc.tcp://b"] },
      42,
    ]);
    expect(applicationRows(applications)).toEqual([["—", "urn:a", "Server", "", "opc.tcp://a, opc.tcp://b"]]);
    expect(parseApplications({ applicationUri: "urn:a" })).toEqual([]);
  });

  it.each([
    ["an object", { lastCounterResetTime: "2026-01-01", servers: [{ recordId: 4, serverName: "s", serverCapabilities: ["DA", "HD"] }] }, "2026-01-01", [["4", "s", "", "DA, HD"]]],
    ["a bare array", [{ serverName: "s" }], "", [["0", "s", "", ""]]],
    ["null", null, "", []],
  ])("reads a network result given as %s", (_case, result, time, rows) => {
    const parsed = parseNetworkResult(result);
    expect(parsed.lastCounterResetTime).toBe(time);
    expect(networkServerRows(parsed.servers)).toEqual(rows);
  });
});

describe("text fields", () => {
  it.each([
    [" a, ,b ,", ["a", "b"]],
    [" , ", []],
  ])("splitList(%j)", (text, expected) => {
    expect(splitList(text)).toEqual(expected);
  });

  it("splits server names at the first equals sign and drops blank lines", () => {
    expect(parseServerNames("en = Server = one\n\n  Plain name \r\nde=Zwei")).toEqual([
      { locale: "en", text: "Server = one" },
      { locale: "", text: "Plain name" },
      { locale: "de", text: "Zwei" },
    ]);
  });

  it("reads discovery URLs the same from one line or two", () => {
    expect(parseDiscoveryUrls("opc.tcp://a, opc.tcp://b")).toEqual(parseDiscoveryUrls("opc.tcp://a\n opc.tcp://b\n"));
  });
});

describe("discovery operations", () => {
  it.each([
    [-5, 0],
    [5e12, 4294967295],
    [3.7, 3],
    [Number.NaN, 0],
  ])("sends a maximum of %s records as %s", (typed, sent) => {
    const operation = discoveryOperation({
      mode: "network",
      endpointUrl: "opc.tcp://h",
      startingRecordId: 0,
      maxRecordsToReturn: typed,
      serverCapabilityFilter: [],
    });
    expect(operation.maxRecordsToReturn).toBe(sent);
  });

  it("leaves the mDNS member out unless it is given", () => {
    const base = { mode: "register2" as const, endpointUrl: "opc.tcp://h", registeredServer: emptyRegisteredServer() };
    expect(discoveryOperation(base)).not.toHaveProperty("mdnsConfiguration");
    const mdns = { mdnsServerName: "m", serverCapabilities: ["DA"] };
    expect(discoveryOperation({ ...base, mdnsConfiguration: mdns })).toMatchObject({ operation: "RegisterServer2", mdnsConfiguration: mdns });
  });

  it.each([
    ["no answer", undefined, "The native bridge omitted discovery"],
    ["a Bad result", { serviceResult: 0x80ac0000, result: {} }, "Discovery failed: BadConnectionRejected (0x80AC0000)"],
    ["endpoints that are not a list", { serviceResult: 0, result: {} }, "Endpoint discovery returned invalid data"],
  ])("runDiscovery fails on %s", async (_case, answer, message) => {
    const { bridge, sent } = bridgeAnswering({ GetEndpoints: answer });
    await expect(
      runDiscovery(bridge, { mode: "endpoints", endpointUrl: "opc.tcp://h", localeIds: [], profileUris: [] }),
    ).rejects.toThrow(message);
    expect(sent[0].timeout).toBe(10000);
  });

  it("keeps the numeric configuration results of a registration", async () => {
    const { bridge } = bridgeAnswering({ RegisterServer2: { serviceResult: 0, result: { configurationResults: [0, "x", 2150891520] } } });
    const outcome = await runDiscovery(bridge, { mode: "register2", endpointUrl: "opc.tcp://h", registeredServer: emptyRegisteredServer() });
    expect(outcome).toEqual({ endpoints: [], servers: [], networkServers: [], lastCounterResetTime: "", configurationResults: [0, 2150891520] });
  });
});

describe("discoverLocalServers", () => {
  const applications = {
    serviceResult: 0,
    result: [
      { applicationName: "Plant", applicationUri: "urn:plant", applicationType: "Server", discoveryUrls: ["opc.tcp://plant:4840"] },
      { applicationUri: "urn:anon", applicationType: "Server", discoveryUrls: ["opc.tcp://anon:4840"] },
      { applicationName: "LDS", applicationType: "Discovery Server", discoveryUrls: ["opc.tcp://localhost:4840"] },
      { applicationName: "Nowhere", applicationType: "Server", discoveryUrls: [] },
    ],
  };
  const network = {
    serviceResult: 0,
    result: { servers: [{ recordId: 1, serverName: "Plant again", discoveryUrl: "opc.tcp://plant:4840" }, { serverName: "Mdns", discoveryUrl: "opc.tcp://m:4840" }] },
  };
  const rejected = { serviceResult: 0x80ac0000, result: {} };
  const timedOut = { serviceResult: 0x800a0000, result: {} };

  it("merges both answers by URL, the first entry winning", async () => {
    const { bridge, sent } = bridgeAnswering({ FindServers: applications, FindServersOnNetwork: network });
    expect(await discoverLocalServers(bridge)).toEqual([
      { name: "Plant", url: "opc.tcp://plant:4840", applicationUri: "urn:plant", source: "FindServers" },
      { name: "urn:anon", url: "opc.tcp://anon:4840", applicationUri: "urn:anon", source: "FindServers" },
      { name: "Mdns", url: "opc.tcp://m:4840", applicationUri: "", source: "FindServersOnNetwork" },
    ]);
    expect(sent.map((entry) => entry.operation.endpointUrl)).toEqual(["opc.tcp://localhost:4840", "opc.tcp://localhost:4840"]);
  });

  it.each([
    ["only the network search fails", applications, timedOut, 2],
    ["both are refused because nothing listens", rejected, rejected, 0],
  ])("gives a list when %s", async (_case, servers, onNetwork, count) => {
    const { bridge } = bridgeAnswering({ FindServers: servers, FindServersOnNetwork: onNetwork });
    expect(await discoverLocalServers(bridge)).toHaveLength(count);
  });

  it("passes the FindServers failure on when both fail otherwise", async () => {
    const { bridge } = bridgeAnswering({ FindServers: timedOut, FindServersOnNetwork: rejected });
    await expect(discoverLocalServers(bridge)).rejects.toThrow("Discovery failed: BadTimeout (0x800A0000)");
  });
});
