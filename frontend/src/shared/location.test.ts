import { describe, expect, it } from "vitest";
import { namespaceMove } from "./namespace-move";
import {
  applyEndpointToSecurity,
  bestEndpoint,
  browsePathOf,
  equalSecurity,
  invalidEndpointMessage,
  isSimulationEndpoint,
  moveInHistory,
  moveLocationHistory,
  parseLocation,
  recordLocation,
  startHistory,
  type DiscoveredEndpoint,
  type LocationTreeNode,
} from "./location";

const tree: LocationTreeNode = {
  nodeId: "i=84",
  browseName: "Root",
  children: [
    {
      nodeId: "i=85",
      browseName: "Objects",
      children: [
        {
          nodeId: "i=2253",
          browseName: "Server",
          children: [{ nodeId: "i=2256", browseName: "ServerStatus" }],
        },
        { nodeId: "ns=2;s=Line", browseName: "2:Line", browsePathElement: "2:Line" },
      ],
    },
    { nodeId: "ns=0;i=86", browseName: "0:Types", children: [{ nodeId: "i=88", browseName: "ObjectTypes" }] },
  ],
};

describe("browsePathOf", () => {
  it.each([
    ["the Objects folder is the empty path", "i=85", ""],
    ["below Objects, browse names without 0:", "i=2256", "Server/ServerStatus"],
    ["the browse path element wins", "ns=2;s=Line", "2:Line"],
    ["outside Objects: anchored at the root", "i=88", "i=84/Types/ObjectTypes"],
    ["the root itself", "i=84", "i=84"],
    ["a node not in the tree", "ns=0;i=5000", "i=5000"],
  ])("%s", (_name, nodeId, expected) => {
    expect(browsePathOf(tree, nodeId)).toBe(expected);
  });
});

describe("parseLocation", () => {
  it.each([
    ["endpoint and path", "  opc.tcp://host:4840#Server/ServerStatus ", "opc.tcp://host:4840", "Server/ServerStatus"],
    ["no hash gives the Objects folder", "opc.tcp://host:4840", "opc.tcp://host:4840", "i=85"],
    ["empty path gives the Objects folder", "opc.tcp://host#", "opc.tcp://host", "i=85"],
    ["only the first hash splits", "opc.tcp://h#a#b", "opc.tcp://h", "a#b"],
    ["the scheme is lower-cased", "OPC.TCP://Host:1/Path", "opc.tcp://Host:1/Path", "i=85"],
    ["IPv6 host", "opc.wss://[::1]:443", "opc.wss://[::1]:443", "i=85"],
  ])("accepts %s", (_name, text, endpointUrl, browsePath) => {
    expect(parseLocation(text)).toEqual({ endpointUrl, browsePath });
  });

  it.each([
    ["http scheme", "http://x"],
    ["no authority", "opc.tcp://"],
    ["authority starting with a slash", "opc.tcp:///path"],
    ["white space inside", "opc.tcp://ho st:4840"],
    ["backslash", "opc.tcp://host\\x"],
    ["user and password", "opc.tcp://user:pw@host:4840"],
    ["port without host", "opc.tcp://:4840"],
    ["authority starting with ?", "opc.tcp://?x"],
  ])("refuses %s", (_name, text) => {
    expect(() => parseLocation(text)).toThrow(invalidEndpointMessage);
  });
});

describe("location history", () => {
  const base = { entries: ["a", "b", "c"], index: 1 };
  it.each([
    ["none keeps everything", base, "x", "none" as const, base],
    ["replace overwrites the current entry", base, "x", "replace" as const, { entries: ["a", "x", "c"], index: 1 }],
    ["replace with a negative index uses 0", { entries: ["a"], index: -1 }, "x", "replace" as const, { entries: ["x"], index: 0 }],
    ["push drops the forward entries", base, "x", "push" as const, { entries: ["a", "b", "x"], index: 2 }],
    ["push of the current entry changes nothing", base, "b", "push" as const, base],
  ])("%s", (_name, history, location, mode, expected) => {
    expect(recordLocation(history, location, mode)).toEqual(expected);
  });

  it("moves within the list and refuses to leave it", () => {
    const history = recordLocation(startHistory("a"), "b", "push");
    expect(moveInHistory(history, 1)).toBeUndefined();
    const back = moveInHistory(history, -1)!;
    expect(back.location).toBe("a");
    expect(moveInHistory(back.history, -1)).toBeUndefined();
    expect(moveInHistory(back.history, 1)!.location).toBe("b");
  });
});

describe("location history after the server's namespaces moved", () => {
  const ua = "http://opcfoundation.org/UA/";
  const server = "opc.tcp://plant:4840";
  // The plant's namespace went from index 2 to 3, the line's is gone, the own one stayed.
  const move = namespaceMove([ua, "urn:own", "urn:plant", "urn:line"], [ua, "urn:own", "urn:other", "urn:plant"]);
  const at = (path: string) => `${server}#${path}`;
  const other = "opc.tcp://other:4840#2:Plant";

  it.each([
    [
      "moves every entry of the server, the current one staying current",
      [at(""), at("2:Plant"), at("2:Plant/2:Temperature"), at("ns=2;s=Temperature")],
      2,
      [at(""), at("3:Plant"), at("3:Plant/3:Temperature"), at("ns=3;s=Temperature")],
      2,
    ],
    ["keeps entries of namespace 0 and of a namespace that stayed", [at("Server/1:Status"), at("i=2253")], 1, [at("Server/1:Status"), at("i=2253")], 1],
    ["leaves another server's entries, and an entry that is no location, as written", [other, at("2:Plant"), "typed"], 0, [other, at("3:Plant"), "typed"], 0],
    ["finds the server under another spelling of its scheme", ["OPC.TCP://plant:4840#2:Plant"], 0, ["OPC.TCP://plant:4840#3:Plant"], 0],
    ["drops entries of a namespace gone, the current one moving down with the others", [at("3:Line"), at("2:Plant"), at("3:Line/3:Pump"), at("")], 3, [at("3:Plant"), at("")], 1],
    ["drops entries after the current one too", [at(""), at("3:Line"), at("2:Plant")], 0, [at(""), at("3:Plant")], 0],
    ["makes a current entry whose namespace is gone the server's Objects", [at("2:Plant"), at("3:Line/3:Pump"), at("2:Plant")], 1, [at("3:Plant"), at(""), at("3:Plant")], 1],
    ["merges the entries a dropped one stood between", [at(""), at("3:Line"), at(""), at("2:Plant")], 3, [at(""), at("3:Plant")], 1],
    ["merges a current entry gone into the Objects entry before it", [at(""), at("3:Line")], 1, [at("")], 0],
  ])("%s", (_name, entries, index, expectedEntries, expectedIndex) => {
    expect(moveLocationHistory({ entries, index }, server, move)).toEqual({ entries: expectedEntries, index: expectedIndex });
  });

  it("leaves the history alone while either namespace list is unknown", () => {
    const history = { entries: [at("2:Plant"), at("3:Line")], index: 1 };
    for (const unknown of [namespaceMove(undefined, [ua]), namespaceMove([ua], undefined)]) {
      expect(moveLocationHistory(history, server, unknown)).toBe(history);
    }
  });
});

describe("isSimulationEndpoint", () => {
  const simulation = { endpointUrl: "opc.tcp://localhost:4840", remoteUrls: ["opc.tcp://plant-pc:4840/"] };
  it.each([
    ["the same text", "opc.tcp://localhost:4840", true],
    ["127.0.0.1", "opc.tcp://127.0.0.1:4840", true],
    ["[::1] with a trailing slash", "opc.tcp://[::1]:4840/", true],
    ["case ignored", "OPC.TCP://LOCALHOST:4840", true],
    ["a remote URL without its slash", "opc.tcp://plant-pc:4840", true],
    ["another port", "opc.tcp://localhost:4841", false],
    ["a host that only starts with localhost", "opc.tcp://localhost.example:4840", false],
  ])("%s", (_name, endpoint, expected) => {
    expect(isSimulationEndpoint(endpoint, simulation)).toBe(expected);
  });
});

describe("endpoint choice", () => {
  const endpoint = (mode: string, level: number, types: string[]): DiscoveredEndpoint => ({
    messageSecurityMode: mode,
    securityPolicyUri: "policy-" + mode,
    securityLevel: level,
    serverCertificateSha256: "sha-" + mode,
    userTokens: types.map((type, index) => ({ userIdentityType: type, policyId: type + index })),
  });

  it("prefers the strongest mode with a usable token, then the higher level", () => {
    const none = endpoint("None", 100, ["anonymous"]);
    const sign = endpoint("Sign", 1, ["username"]);
    const unusable = endpoint("SignAndEncrypt", 200, ["issuedToken"]);
    const encryptLow = endpoint("SignAndEncrypt", 2, ["anonymous"]);
    const encryptHigh = endpoint("SignAndEncrypt", 3, ["certificate"]);
    expect(bestEndpoint([none, sign, unusable])).toBe(sign);
    expect(bestEndpoint([none, encryptLow, encryptHigh, sign])).toBe(encryptHigh);
    expect(bestEndpoint([unusable])).toBeUndefined();
  });

  it.each([
    ["the token of the same type and policy", { userIdentityType: "username", userTokenPolicyId: "username2" }, false, "username", "username2"],
    ["else the first of the type", { userIdentityType: "username", userTokenPolicyId: "gone" }, false, "username", "username1"],
    ["no token of the type and no single token", { userIdentityType: "certificate" }, true, "certificate", ""],
  ])("applying an endpoint takes %s", (_name, security, allowSingle, identity, policy) => {
    const target = endpoint("Sign", 1, ["anonymous", "username", "username"]);
    expect(applyEndpointToSecurity(security, target, allowSingle)).toMatchObject({
      messageSecurityMode: "Sign",
      securityPolicyUri: "policy-Sign",
      serverCertificateSha256: "sha-Sign",
      userIdentityType: identity,
      userTokenPolicyId: policy,
    });
  });

  it("with the single-token flag takes the only usable token", () => {
    const target = endpoint("None", 0, ["anonymous", "issuedToken"]);
    expect(applyEndpointToSecurity({ userIdentityType: "username" }, target, true)).toMatchObject({
      userIdentityType: "anonymous",
      userTokenPolicyId: "anonymous0",
    });
  });

  it("compares security settings member by member", () => {
    expect(equalSecurity({ a: "1", b: { c: 2 } }, { a: "1", b: { c: 2 }, extra: 1 })).toBe(true);
    expect(equalSecurity({ a: "1" }, { a: "2" })).toBe(false);
  });
});
