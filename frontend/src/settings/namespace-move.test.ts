import { describe, expect, it } from "vitest";
import { namespaceMove, nsuForm } from "./namespace-move";

const ua = "http://opcfoundation.org/UA/";

describe("namespaceMove", () => {
  // Saved against [UA, plant, line]; the server now has [UA, other, line, plant].
  const move = namespaceMove([ua, "urn:plant", "urn:line"], [ua, "urn:other", "urn:line", "urn:plant"])!;

  it.each([
    ["a node of a moved namespace", "ns=1;s=Temperature", { nodeId: "ns=3;s=Temperature" }],
    ["a node of a namespace that stayed", "ns=2;i=7", { nodeId: "ns=2;i=7" }],
    ["a node of namespace 0", "i=2258", { nodeId: "i=2258" }],
    ["an explicit namespace 0", "ns=0;i=85", { nodeId: "ns=0;i=85" }],
    ["an identifier holding a semicolon", "ns=1;s=a;b", { nodeId: "ns=3;s=a;b" }],
    ["an index the saved list lacks", "ns=9;s=X", { nodeId: "ns=9;s=X" }],
    ["a node kept under its URI", "nsu=urn:plant;s=Temperature", { nodeId: "ns=3;s=Temperature" }],
    ["a node kept under the standard's URI", `nsu=${ua};i=85`, { nodeId: "i=85" }],
  ])("writes %s against the server's namespaces", (_case, saved, expected) => {
    expect(move(saved)).toEqual(expected);
  });

  it("names the namespace of a node the server no longer has, under either form", () => {
    const gone = namespaceMove([ua, "urn:plant"], [ua, "urn:other"])!;
    expect(gone("ns=1;s=Temperature")).toEqual({ missing: "urn:plant" });
    expect(gone("nsu=urn:plant;s=Temperature")).toEqual({ missing: "urn:plant" });
    expect(nsuForm("ns=1;s=Temperature", "urn:plant")).toBe("nsu=urn:plant;s=Temperature");
    expect(nsuForm("nsu=urn:plant;s=Temperature", "urn:plant")).toBe("nsu=urn:plant;s=Temperature");
  });

  it("leaves node ids alone while either list is unknown", () => {
    expect(namespaceMove(undefined, [ua])).toBeUndefined();
    expect(namespaceMove([ua], undefined)).toBeUndefined();
  });
});
