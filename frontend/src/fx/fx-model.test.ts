import { describe, expect, it } from "vitest";
import { normalizeReference } from "../address-space";
import {
  findConnectionManagers,
  fxBrowse,
  fxLabel,
  loadConnectionManager,
  openInLocation,
  readFxValues,
} from "./fx-model";
import { cacheOf, fxNamespaces, ref, testServer } from "./fx-test-server";

const signal = () => new AbortController().signal;

// The manager type ns=2;i=1002 has one subtype; one instance of each, plus the instance
// declaration inside the type, which carries a modelling rule.
const plant = {
  "ns=2;i=1002|i=45|0": [ref("ns=1;i=5000", "1:PlantManagerType", 8), ref("ns=1;i=5001", "1:NotAType", 2)],
  "ns=1;i=5000|i=45|0": [],
  "ns=2;i=1002|i=40|1": [ref("ns=1;s=Zulu", "1:Zulu", 1), ref("ns=2;i=1003", "2:<ConnectionManager>", 1)],
  "ns=1;i=5000|i=40|1": [ref("ns=1;s=Alpha", "1:Alpha", 1), ref("ns=1;s=Zulu", "1:Zulu", 1)],
  "ns=2;i=1003|i=37|0": [ref("i=78", "0:Mandatory", 1)],
} as const;

describe("fxBrowse", () => {
  it("keeps one local reference per node, in natural order of its label", async () => {
    const { bridge, sent } = testServer({
      "ns=1;s=M|i=33|0": [
        ref("ns=1;s=Set10", "1:Set10", 1),
        ref("ns=1;s=Set2", "1:Set2", 1, "old"),
        { ...ref("ns=1;s=Far", "1:Far", 1), isRemote: true },
        ref("", "1:NoId", 1),
        ref("ns=1;s=Set2", "1:Set2", 1),
        ref("ns=1;s=Set1", "1:Set1", 1),
      ],
    });
    const found = await fxBrowse(bridge, "ns=1;s=M", signal());
    expect(found.map(fxLabel)).toEqual(["Set1", "Set2", "Set10"]);
    expect(sent[0][0]).toEqual({
      operation: "Browse",
      collectAll: true,
      view: {},
      requestedMaxReferencesPerNode: 0,
      nodeToBrowse: { nodeId: "ns=1;s=M", referenceTypeId: "i=33", browseDirection: 0, includeSubtypes: true, resultMask: 63 },
    });
  });

  it.each<[string, unknown, string]>([
    ["a Bad answer", { handle: 1, serviceResult: 0x80340000, result: {} }, "FX browse failed: BadNodeIdUnknown (0x80340000)"],
    ["no answer", undefined, "FX browse failed: BadUnexpectedError (0x80010000)"],
    ["a result without references", { handle: 1, serviceResult: 0, result: {} }, "FX browse returned no reference list"],
  ])("fails on %s", async (_name, answer, message) => {
    const bridge = { sendOperations: async () => (answer === undefined ? [] : [answer]) as never };
    await expect(fxBrowse(bridge, "i=85", signal())).rejects.toThrow(message);
  });

  it("stops with the abort reason before and after the call", async () => {
    const abort = new AbortController();
    abort.abort(new Error("gone"));
    const { bridge, sent } = testServer({});
    await expect(fxBrowse(bridge, "i=85", abort.signal)).rejects.toThrow("gone");
    expect(sent).toHaveLength(0);
  });
});

describe("findConnectionManagers", () => {
  it("finds instances of the type and its subtypes, not the declaration inside the type", async () => {
    const { bridge } = testServer(plant);
    const found = await findConnectionManagers(bridge, cacheOf(fxNamespaces), signal());
    expect(found.map((entry) => entry.nodeId)).toEqual(["ns=1;s=Alpha", "ns=1;s=Zulu"]);
  });

  it("browses nothing on a server without the FX namespace", async () => {
    const { bridge, browses } = testServer(plant);
    expect(await findConnectionManagers(bridge, cacheOf(fxNamespaces.slice(0, 2)), signal())).toEqual([]);
    expect(await findConnectionManagers(bridge, cacheOf(undefined), signal())).toEqual([]);
    expect(browses()).toBe(0);
  });

  it("gives up on a type hierarchy of more than 256 types", async () => {
    const chain: Record<string, ReturnType<typeof ref>[]> = {};
    for (let index = 0; index < 300; index += 1) {
      const type = index === 0 ? "ns=2;i=1002" : `ns=1;i=${index}`;
      chain[`${type}|i=45|0`] = [ref(`ns=1;i=${index + 1}`, `1:T${index + 1}`, 8)];
    }
    const { bridge } = testServer(chain);
    await expect(findConnectionManagers(bridge, cacheOf(fxNamespaces), signal())).rejects.toThrow(
      "FX ConnectionManager subtype limit exceeded (256)",
    );
  });
});

describe("loading a manager and its values", () => {
  it("takes the sets from the manager's ConnectionConfigurationSets folder in the FX namespace", async () => {
    const { bridge } = testServer({
      "ns=1;s=M|i=33|0": [
        ref("ns=1;s=Sets", "2:ConnectionConfigurationSets", 1),
        ref("ns=1;s=Other", "1:ConnectionConfigurationSets", 1),
        ref("ns=1;s=Edit", "2:EditConnectionConfigurationSets", 4),
      ],
      "ns=1;s=Sets|i=33|0": [ref("ns=1;s=SetA", "1:SetA", 1), ref("ns=1;s=Count", "1:Count", 2)],
    });
    const manager = normalizeReference(ref("ns=1;s=M", "1:M", 1));
    const loaded = await loadConnectionManager(bridge, manager, signal(), 2);
    expect(loaded.children).toHaveLength(3);
    expect(loaded.sets.map((set) => set.nodeId)).toEqual(["ns=1;s=SetA"]);
  });

  it("reads only the Variables, in batches of 16", async () => {
    const { bridge, sent } = testServer({});
    const children = [
      ...Array.from({ length: 40 }, (_unused, index) => normalizeReference(ref(`ns=1;i=${index}`, `1:V${index}`, 2))),
      normalizeReference(ref("ns=1;s=Obj", "1:Obj", 1)),
    ];
    const values = await readFxValues(bridge, children, signal());
    expect(sent.map((batch) => batch.length)).toEqual([16, 16, 8]);
    // A large value comes as its summary and first part.
    expect(sent.flat().every((operation) => operation.preview === true)).toBe(true);
    expect(values.size).toBe(40);
    expect(typeof values.get("ns=1;i=0")).toBe("object");
  });

  it("stores the status text of a failed read as the node's value", async () => {
    const bridge = {
      sendOperations: async () => [
        { handle: 1, serviceResult: 0x803a0000, result: {} },
        { handle: 2, serviceResult: 0, result: { valueJson: "not json" } },
      ],
    };
    const values = await readFxValues(
      bridge,
      [normalizeReference(ref("ns=1;i=1", "1:A", 2)), normalizeReference(ref("ns=1;i=2", "1:B", 2))],
      signal(),
    );
    expect(values.get("ns=1;i=1")).toBe("BadNotReadable (0x803A0000)");
    expect(values.get("ns=1;i=2")).toBe("Typed value payload is not reversible OPC UA JSON");
  });
});

describe("the location", () => {
  const [manager, object, child] = ["ns=1;s=M", "ns=1;s=O", "ns=1;s=C"].map((id) => normalizeReference(ref(id, "1:" + id, 1)));
  it("appends a new node and cuts back to one already on the path", () => {
    expect(openInLocation([manager, object], child).map((entry) => entry.nodeId)).toEqual([manager.nodeId, object.nodeId, child.nodeId]);
    expect(openInLocation([manager, object, child], object).map((entry) => entry.nodeId)).toEqual([manager.nodeId, object.nodeId]);
  });
});
