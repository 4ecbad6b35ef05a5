import { describe, expect, it } from "vitest";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { normalizeReference } from "./address-space-tree";
import { matchMetadataObjects, NamespaceCache } from "./namespace-model";

const uris = ["http://opcfoundation.org/UA/", "urn:xq:server", "http://example.com/Pumps/"];

// A server with a NamespaceArray and metadata for the pump namespace; answers can be held.
function namespaceServer(options: { array?: unknown; namespaces?: OperationResult } = {}) {
  const held: (() => void)[] = [];
  const sent: BridgeOperation[] = [];
  let holding = false;
  const answer = (operation: BridgeOperation): OperationResult => {
    if (operation.operation === "ReadTypedValue") {
      if (operation.nodeId === "i=2255") {
        return { handle: 1, serviceResult: 0, result: { valueJson: JSON.stringify({ UaType: 12, Value: options.array ?? uris }), schemas: [] } };
      }
      const values: Record<string, unknown> = { "ns=3;i=2": "http://example.com/Pumps/", "ns=3;i=3": "1.04" };
      if (operation.nodeId === "ns=3;i=4") return { handle: 1, serviceResult: 0x803a0000 };
      const valueJson = JSON.stringify({ UaType: 12, Value: values[operation.nodeId as string] });
      return { handle: 1, serviceResult: 0, result: { valueJson, dataTypeId: "ns=0;i=12", runtimeDataTypeId: "ns=0;i=12", schemas: [] } };
    }
    const { nodeId } = operation.nodeToBrowse as { nodeId: string };
    if (nodeId === "i=11715") {
      return (
        options.namespaces ?? {
          handle: 1,
          serviceResult: 0,
          result: {
            references: [
              { nodeId: "ns=0;i=15957", browseName: "0:http://opcfoundation.org/UA/", nodeClass: 1 },
              // Named after its URI, though the browse name carries index 2.
              { nodeId: "ns=3;i=1", browseName: "2:http://example.com/Pumps/", nodeClass: 1 },
            ],
          },
        }
      );
    }
    if (nodeId === "ns=3;i=1") {
      return {
        handle: 1,
        serviceResult: 0,
        result: {
          references: [
            { nodeId: "ns=3;i=3", browseName: "0:NamespaceVersion", nodeClass: 2 },
            { nodeId: "ns=3;i=4", browseName: "0:Zebra", nodeClass: 2 },
            { nodeId: "ns=3;i=2", browseName: "0:NamespaceUri", nodeClass: 2 },
          ],
        },
      };
    }
    return { handle: 1, serviceResult: 0, result: { references: [] } };
  };
  const bridge = {
    async sendOperations(operations: readonly BridgeOperation[]) {
      sent.push(...operations);
      if (holding) await new Promise<void>((release) => held.push(release));
      return operations.map(answer);
    },
  };
  return {
    bridge,
    sent,
    hold: () => (holding = true),
    release: () => {
      holding = false;
      held.splice(0).forEach((release) => release());
    },
  };
}

describe("NamespaceCache", () => {
  it("reads the array once per connection and tells its listeners", async () => {
    const server = namespaceServer();
    const cache = new NamespaceCache(server.bridge);
    let told = 0;
    cache.subscribeNamespaceArray(() => (told += 1));
    cache.beginConnection();
    const entries = await cache.namespaceArray();
    await cache.namespaceArray();
    expect(entries.map((entry) => [entry.index, entry.uri])).toEqual(uris.map((uri, index) => [index, uri]));
    expect(cache.peekNamespaceArray()).toBe(entries);
    expect(server.sent.filter((operation) => operation.nodeId === "i=2255")).toHaveLength(1);
    cache.endConnection();
    expect(cache.peekNamespaceArray()).toBeUndefined();
    expect(told).toBeGreaterThanOrEqual(3);
  });

  it("refuses an array that is not one of texts", async () => {
    const cache = new NamespaceCache(namespaceServer({ array: [1, 2] }).bridge);
    await expect(cache.namespaceArray()).rejects.toThrow("Server_NamespaceArray did not contain a String array");
  });

  it("loads the metadata of a namespace matched by URI, properties in their order", async () => {
    const server = namespaceServer();
    const cache = new NamespaceCache(server.bridge);
    const details = await cache.namespaceDetails(2);
    // The properties are shown as text: a large one comes as its summary; the array is used whole.
    const reads = server.sent.filter((operation) => operation.operation === "ReadTypedValue");
    expect(reads.map((operation) => [operation.nodeId, operation.preview])).toEqual([
      ["i=2255", undefined],
      ["ns=3;i=3", true],
      ["ns=3;i=4", true],
      ["ns=3;i=2", true],
    ]);
    expect(details).toMatchObject({ index: 2, metadataNodeId: "ns=3;i=1", metadataBrowseName: "2:http://example.com/Pumps/" });
    expect(details.properties.map((property) => [property.name, property.value])).toEqual([
      ["NamespaceUri", "http://example.com/Pumps/"],
      ["NamespaceVersion", "1.04"],
      ["Zebra", "Read failed: BadNotReadable (0x803A0000)"],
    ]);
    expect(cache.peekNamespaceDetails(2)).toBe(details);
  });

  it.each([
    [1, undefined, "No NamespaceMetadata object is advertised for this namespace"],
    [1, { handle: 1, serviceResult: 0x80340000 }, "Namespace metadata is unavailable: BadNodeIdUnknown (0x80340000)"],
  ])("explains missing metadata of namespace %d", async (index, namespaces, message) => {
    const cache = new NamespaceCache(namespaceServer({ namespaces }).bridge);
    expect((await cache.namespaceDetails(index)).metadataError).toBe(message);
  });

  it("fails for an index the array does not have", async () => {
    const cache = new NamespaceCache(namespaceServer().bridge);
    await expect(cache.namespaceDetails(7)).rejects.toThrow("Namespace index 7 is not in Server_NamespaceArray");
  });

  it("never stores an answer of an earlier connection", async () => {
    const server = namespaceServer();
    const cache = new NamespaceCache(server.bridge);
    cache.beginConnection();
    await cache.namespaceArray();
    server.hold();
    const late = cache.namespaceDetails(2);
    cache.endConnection();
    server.release();
    await late;
    expect(cache.peekNamespaceDetails(2)).toBeUndefined();
    expect(cache.peekNamespaceArray()).toBeUndefined();
  });
});

describe("matchMetadataObjects", () => {
  it("prefers the object named after the URI, then the one in the namespace, each taken once", () => {
    const candidates = [
      normalizeReference({ nodeId: "ns=1;i=1", browseName: "1:Something", nodeClass: 1 }),
      normalizeReference({ nodeId: "ns=2;i=1", browseName: "1:urn:b", nodeClass: 1 }),
    ];
    const matched = matchMetadataObjects(
      [
        { index: 1, uri: "urn:a" },
        { index: 2, uri: "urn:b" },
      ],
      candidates,
    );
    expect(matched.get(1)?.nodeId).toBe("ns=1;i=1");
    expect(matched.get(2)?.nodeId).toBe("ns=2;i=1");
  });
});
