import { describe, expect, it } from "vitest";
import { afterNextPaint } from "../shared/event-loop";
import { editorEntry, SelectionLoader, type SelectionServices } from "./selection-loader";
import { createStore } from "./store";
import { cutOffWriteSentence, unconfirmedWriteSentence, unsentTimeoutSentence } from "../attributes/attribute-dialog-model";
import { freshTreeRoot, initialWorkbenchState, type WorkbenchState } from "./workbench-state";
import { fixtureNode } from "./tree-fixture";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const afterPaint = () => afterNextPaint().then(flush);

function fixture(overrides: Partial<SelectionServices> = {}) {
  const root = freshTreeRoot();
  root.children![0].children = [
    fixtureNode("ns=2;s=Temp", "2:Temp", "Temp", 2),
    fixtureNode("ns=2;s=Motor", "2:Motor", "Motor", 1),
  ];
  const store = createStore<WorkbenchState>({
    ...initialWorkbenchState(280),
    connectionState: "connected",
    addressSpaceRoot: root,
  });
  const calls: string[] = [];
  let saved = 0;
  const services: SelectionServices = {
    browseReferences: async (nodeId) => (calls.push("browse " + nodeId), [{ referenceTypeId: "i=47" }]),
    referenceTypeNames: async (ids) => (calls.push("names " + ids.join()), { "i=47": "HasComponent" }),
    readAttributes: async (nodeId) => (calls.push("attributes " + nodeId), [{ attributeId: 1, value: nodeId }]),
    readTypedAttribute: async (nodeId, id) => (calls.push(`typed ${nodeId} ${id}`), { value: 1, writable: true }),
    readTypedAttributeWithPreview: async (nodeId, id) => (calls.push(`typed ${nodeId} ${id} with preview`), { document: { value: 2, writable: true } }),
    writeTypedAttribute: async (nodeId, _document, value) => void calls.push(`write ${nodeId} ${String(value)}`),
    ...overrides,
  };
  const unconfirmed: string[] = [];
  const loader = new SelectionLoader(services, store.get, store.set, () => saved++, (nodeId, message) => unconfirmed.push(`${nodeId}: ${message}`));
  return { store, loader, calls, saved: () => saved, unconfirmed };
}

// Services whose every answer waits until the test gives it, so a test decides which reads are
// still on their way when the next selection comes.
function heldFixture() {
  const answers: { call: string; answer: (failure?: string) => void }[] = [];
  const held = <T>(call: string, value: T) =>
    new Promise<T>((resolve, reject) => {
      answers.push({ call, answer: (failure) => (failure === undefined ? resolve(value) : reject(new Error(failure))) });
    });
  const { store, loader } = fixture({
    browseReferences: (nodeId) => held("browse " + nodeId, [{ referenceTypeId: "i=47", nodeId }]),
    readAttributes: (nodeId) => held("attributes " + nodeId, [{ attributeId: 1, value: nodeId }]),
    readTypedAttribute: (nodeId, id, preview) =>
      held(`typed ${nodeId} ${id}${preview ? "" : " whole"}`, preview ? previewOf(nodeId) : { value: nodeId }),
  });
  root(store).children![0].children!.push(fixtureNode("ns=2;s=Big", "2:Big", "Big", 2));
  const select = (nodeId: string) => {
    store.set({ selectedNodeId: nodeId });
    loader.selectionChanged();
  };
  const sent = () => answers.map((entry) => entry.call);
  // Answers every read sent so far for the node, or only those still unanswered.
  const answer = async (nodeId: string, failure?: string) => {
    for (const entry of answers.filter((entry) => entry.call.split(" ")[1] === nodeId)) entry.answer(failure);
    await flush();
  };
  return { store, loader, select, sent, answer };
}

function root(store: { get(): WorkbenchState }) {
  return store.get().addressSpaceRoot;
}

const previewOf = (nodeId: string) => ({ valueJson: "{}", nodeId, preview: { summary: "Double[1000000]", length: 1000000, shown: 1000 } });
const reads = (nodeId: string) => [`browse ${nodeId}`, `attributes ${nodeId}`, `typed ${nodeId} 13`];

describe("SelectionLoader while earlier reads are on their way", () => {
  it.each([
    ["answered", undefined],
    ["failing", "BadTimeout"],
  ])("sends only the newest selection once the left one's reads are in, %s", async (_name, failure) => {
    const { store, select, sent, answer } = heldFixture();
    select("ns=2;s=Temp");
    // A single selection's reads go out at once.
    expect(sent()).toEqual(reads("ns=2;s=Temp"));
    select("ns=2;s=Motor");
    select("ns=2;s=Big");
    expect(sent()).toEqual(reads("ns=2;s=Temp"));
    // The pane shows the newest node as loading, not the one it left.
    const loadingBig = { attributesNodeId: "ns=2;s=Big", attributesLoading: true, referencesLoading: true };
    expect(store.get()).toMatchObject({ ...loadingBig, typedAttributes: { 13: { loading: true } } });

    await answer("ns=2;s=Temp", failure);
    expect(sent()).toEqual([...reads("ns=2;s=Temp"), ...reads("ns=2;s=Big")]);
    expect(store.get()).toMatchObject({ ...loadingBig, attributesError: undefined, referencesError: undefined });
    expect(store.get().typedAttributes[13]).toEqual({ loading: true });

    await answer("ns=2;s=Big");
    expect(store.get()).toMatchObject({
      attributes: [{ attributeId: 1, value: "ns=2;s=Big" }],
      selectedReferences: [{ nodeId: "ns=2;s=Big" }],
      typedAttributes: { 13: { document: previewOf("ns=2;s=Big") } },
      attributesLoading: false,
      referencesLoading: false,
    });
  });

  it("waits for all the left selection's reads, then reads a node selected again after it", async () => {
    const { store, select, sent, answer } = heldFixture();
    select("ns=2;s=Temp");
    select("ns=2;s=Big");
    select("ns=2;s=Temp");
    expect(sent()).toEqual(reads("ns=2;s=Temp"));
    // Its answers came under a selection since left: they are not shown, and it is read again.
    await answer("ns=2;s=Temp");
    expect(store.get()).toMatchObject({ attributesNodeId: "ns=2;s=Temp", attributes: [], attributesLoading: true });
    expect(sent()).toEqual([...reads("ns=2;s=Temp"), ...reads("ns=2;s=Temp")]);
    await answer("ns=2;s=Temp");
    expect(store.get()).toMatchObject({ attributes: [{ attributeId: 1, value: "ns=2;s=Temp" }], attributesLoading: false });
    // Nothing waits any more: the next selection goes out at once.
    select("ns=2;s=Big");
    expect(sent().slice(6)).toEqual(reads("ns=2;s=Big"));
  });

  it("reads the whole Value the editor asked for while its selection waited", async () => {
    const { store, loader, select, sent, answer } = heldFixture();
    select("ns=2;s=Temp");
    select("ns=2;s=Big");
    expect(await loader.loadTypedAttribute(13)).toBe(false);
    await answer("ns=2;s=Temp");
    await answer("ns=2;s=Big");
    expect(sent().slice(3)).toEqual([...reads("ns=2;s=Big"), "typed ns=2;s=Big 13 whole"]);
    await answer("ns=2;s=Big");
    expect(store.get().typedAttributes[13]).toEqual({ document: previewOf("ns=2;s=Big"), whole: { value: "ns=2;s=Big" } });
  });

  it("does not hold a selection behind reads sent over a connection since lost", async () => {
    const { store, select, sent } = heldFixture();
    select("ns=2;s=Temp");
    store.set({ connectionState: "disconnected" });
    select("ns=2;s=Big");
    store.set({ connectionState: "connected" });
    select("ns=2;s=Motor");
    expect(sent()).toEqual([...reads("ns=2;s=Temp"), "browse ns=2;s=Motor", "attributes ns=2;s=Motor"]);
  });
});

describe("SelectionLoader", () => {
  it("loads references, attributes and the typed Value of a Variable once per selection", async () => {
    const { store, loader, calls } = fixture();
    store.set({ selectedNodeId: "ns=2;s=Temp" });
    loader.selectionChanged();
    loader.selectionChanged();
    await flush();
    expect(calls).toEqual(["browse ns=2;s=Temp", "attributes ns=2;s=Temp", "typed ns=2;s=Temp 13"]);
    expect(store.get()).toMatchObject({
      attributesLoading: false,
      referencesLoading: false,
      typedAttributes: { 13: { document: { value: 1, writable: true } } },
    });
    await loader.referencesChanged();
    await loader.referencesChanged();
    expect(calls.filter((call) => call.startsWith("names"))).toEqual(["names i=47"]);
    expect(store.get().referenceTypeNames).toEqual({ "i=47": "HasComponent" });
  });

  it("reads a Variable's attributes and typed Value together where the services can, an Object's alone", async () => {
    const { store, loader, calls } = fixture({
      readAttributesWithValue: (nodeId) => (
        calls.push("attributes with value " + nodeId),
        { attributes: Promise.resolve([{ attributeId: 13, text: "1" }]), value: Promise.resolve({ value: 2 }) }
      ),
    });
    store.set({ selectedNodeId: "ns=2;s=Temp" });
    loader.selectionChanged();
    await flush();
    expect(calls).toEqual(["browse ns=2;s=Temp", "attributes with value ns=2;s=Temp"]);
    expect(store.get()).toMatchObject({ attributes: [{ attributeId: 13, text: "1" }], typedAttributes: { 13: { document: { value: 2 } } } });
    store.set({ selectedNodeId: "ns=2;s=Motor" });
    loader.selectionChanged();
    await flush();
    expect(calls.slice(2)).toEqual(["browse ns=2;s=Motor", "attributes ns=2;s=Motor"]);
  });

  it("reads a node the tree is browsing once its children are in and drawn, showing it as loading meanwhile", async () => {
    const { store, loader, calls } = fixture();
    const motor = store.get().addressSpaceRoot.children![0].children![1];
    motor.loading = true;
    store.set({ selectedNodeId: "ns=2;s=Motor", attributes: [{ attributeId: 1, value: "before" }], attributesLoading: false });
    loader.selectionChanged();
    await flush();
    expect(calls).toEqual([]);
    expect(store.get()).toMatchObject({ attributesNodeId: "ns=2;s=Motor", attributes: [], attributesLoading: true, referencesLoading: true });

    // The reads going out change nothing the pane shows: it is not drawn again for them.
    const shown = store.get();
    motor.loading = false;
    loader.selectionChanged();
    for (const key of ["selectedReferences", "attributes", "typedAttributes"] as const) expect(store.get()[key]).toBe(shown[key]);
    // The task that draws the children sends nothing; the reads follow that frame, once.
    await flush();
    expect(calls).toEqual([]);
    loader.selectionChanged();
    await afterPaint();
    expect(calls).toEqual(["browse ns=2;s=Motor", "attributes ns=2;s=Motor"]);
    expect(store.get()).toMatchObject({ attributesLoading: false, attributes: [{ attributeId: 1, value: "ns=2;s=Motor" }] });
  });

  it("drops the reads put off for a browsed node once another node is selected before they go", async () => {
    const { store, loader, calls } = fixture();
    const motor = store.get().addressSpaceRoot.children![0].children![1];
    motor.loading = true;
    store.set({ selectedNodeId: "ns=2;s=Motor" });
    loader.selectionChanged();
    motor.loading = false;
    loader.selectionChanged();
    store.set({ selectedNodeId: "ns=2;s=Temp" });
    loader.selectionChanged();
    await afterPaint();
    expect(calls).toEqual(["browse ns=2;s=Temp", "attributes ns=2;s=Temp", "typed ns=2;s=Temp 13"]);
    expect(store.get().attributesNodeId).toBe("ns=2;s=Temp");
  });

  it("shows a large value by its preview and hands the editor, a copy and a write the whole value", async () => {
    const preview = { valueJson: "{}", preview: { summary: "Double[1000000]", length: 1000000, shown: 1000 } };
    const whole = { valueJson: "{}", writable: true };
    const written = { preview: { ...preview, valueJson: "[5]" }, whole: { ...whole, valueJson: "[5, 5]" } };
    const { store, loader, calls } = fixture({
      readTypedAttribute: async (nodeId, id, asPreview) => (calls.push(`typed ${nodeId} ${id} ${asPreview ? "preview" : "whole"}`), asPreview ? preview : whole),
      readTypedAttributeWithPreview: async (nodeId, id) => (calls.push(`typed ${nodeId} ${id} with preview`), { document: written.preview, whole: written.whole }),
      writeTypedAttribute: async (_nodeId, document) => void calls.push(document === whole ? "write on whole" : "write on something else"),
    });
    store.set({ selectedNodeId: "ns=2;s=Temp" });
    loader.selectionChanged();
    await flush();
    expect(calls).toContain("typed ns=2;s=Temp 13 preview");
    expect(editorEntry(store.get().typedAttributes[13])).toEqual({ document: undefined });

    const opening = loader.loadTypedAttribute(13);
    // While the whole value comes, the pane keeps the preview and the editor waits.
    expect(store.get().typedAttributes[13]).toEqual({ document: preview, loading: true });
    expect(await opening).toBe(true);
    expect(store.get().typedAttributes[13]).toEqual({ document: preview, whole });
    expect(editorEntry(store.get().typedAttributes[13])?.document).toBe(whole);
    // Once there, it is not read again.
    expect(await loader.loadTypedAttribute(13)).toBe(true);
    expect(calls.filter((call) => call.endsWith("whole"))).toHaveLength(1);

    expect(await loader.saveTypedAttribute(13, 5)).toBe(true);
    // The value written is read back once: the pane's preview and the editor's whole value.
    expect(calls.slice(calls.indexOf("write on whole") + 1)).toEqual(["typed ns=2;s=Temp 13 with preview"]);
    expect(store.get().typedAttributes[13]).toEqual({ document: written.preview, whole: written.whole });
    expect(editorEntry(store.get().typedAttributes[13])?.document).toBe(written.whole);
  });

  it("reads the whole value for an editor opened while the pane still reads the preview", async () => {
    const preview = { valueJson: "{}", preview: { summary: "String, 16 MiB", length: 16773120, shown: 4096 } };
    const whole = { valueJson: "{}", writable: true };
    let answerPreview!: () => void;
    const { store, loader, calls } = fixture({
      readTypedAttribute: (nodeId, id, asPreview) => {
        calls.push(`typed ${nodeId} ${id} ${asPreview ? "preview" : "whole"}`);
        return asPreview ? new Promise((resolve) => (answerPreview = () => resolve(preview))) : Promise.resolve(whole);
      },
    });
    store.set({ selectedNodeId: "ns=2;s=Temp" });
    loader.selectionChanged();
    expect(await loader.loadTypedAttribute(13)).toBe(false);
    answerPreview();
    await flush();
    expect(calls.filter((call) => call.startsWith("typed"))).toEqual(["typed ns=2;s=Temp 13 preview", "typed ns=2;s=Temp 13 whole"]);
    expect(store.get().typedAttributes[13]).toEqual({ document: preview, whole });
    // A selection that moves on meanwhile asks for no whole value of the node it left.
    store.set({ selectedNodeId: "ns=2;s=Motor" });
    loader.selectionChanged();
    store.set({ selectedNodeId: "ns=2;s=Temp" });
    loader.selectionChanged();
    answerPreview();
    await flush();
    expect(calls.filter((call) => call.endsWith("whole"))).toHaveLength(1);
  });

  it("keeps the preview in the pane when the whole value cannot be read", async () => {
    const preview = { valueJson: "{}", preview: { summary: "ByteString, 16 MiB", length: 16777216, shown: 4096 } };
    const { store, loader } = fixture({
      readTypedAttribute: async (_nodeId, _id, asPreview) => {
        if (asPreview) return preview;
        throw new Error("The value is larger than the 32 MiB of JSON the value editor can open.");
      },
    });
    store.set({ selectedNodeId: "ns=2;s=Temp" });
    loader.selectionChanged();
    await flush();
    expect(await loader.loadTypedAttribute(13)).toBe(false);
    expect(store.get().typedAttributes[13]).toEqual({ document: preview, error: "The value is larger than the 32 MiB of JSON the value editor can open." });
    expect(editorEntry(store.get().typedAttributes[13])).toMatchObject({ document: undefined, error: expect.stringContaining("32 MiB") });
    expect(await loader.saveTypedAttribute(13, 5)).toBe(false);
  });

  it("drops the answers for a node the user has already left", async () => {
    let release!: () => void;
    const slow = new Promise<void>((resolve) => (release = resolve));
    const { store, loader } = fixture({
      readAttributes: async (nodeId) => {
        if (nodeId === "ns=2;s=Temp") await slow;
        return [{ attributeId: 1, value: nodeId }];
      },
    });
    store.set({ selectedNodeId: "ns=2;s=Temp" });
    loader.selectionChanged();
    store.set({ selectedNodeId: "ns=2;s=Motor" });
    loader.selectionChanged();
    await flush();
    release();
    await flush();
    expect(store.get().attributes).toEqual([{ attributeId: 1, value: "ns=2;s=Motor" }]);
    expect(store.get().attributesNodeId).toBe("ns=2;s=Motor");
  });

  it.each([
    ["a failure with a message", () => Promise.reject(new Error("BadNotWritable")), "BadNotWritable"],
    ["a failure without one", () => Promise.reject(new Error("")), "Typed attribute write failed"],
  ])("saving reports %s on the entry and gives false", async (_name, write, message) => {
    const { store, loader, saved } = fixture({ writeTypedAttribute: write });
    store.set({ selectedNodeId: "ns=2;s=Temp" });
    loader.selectionChanged();
    await flush();
    expect(await loader.saveTypedAttribute(13, 5)).toBe(false);
    expect(store.get().typedAttributes[13]).toMatchObject({ error: message, saving: false });
    expect(saved()).toBe(0);
  });

  // The loss of the connection closes the write's dialog: a write whose outcome is unknown, or
  // that never went out, is told beside it then, and only then; a refusal is a known outcome
  // either way.
  const cutOff = `BadSecureChannelClosed (0x80860000). ${cutOffWriteSentence}`;
  const timedOut = `BadTimeout (0x800A0000). ${unconfirmedWriteSentence}`;
  it.each([
    ["cut off by the closed channel", cutOff, "connected", "write", true],
    ["timed out, the dialog still open", timedOut, "connected", "write", false],
    ["timed out, the connection lost meanwhile", timedOut, "reconnecting", "write", true],
    ["refused, the connection lost meanwhile", "BadNotWritable (0x803B0000)", "reconnecting", "write", false],
    ["written, the read-back cut off", cutOff, "connected", "read-back", false],
    // Never sent: the loss closed the dialog, so that it was not written is told beside it.
    ["cut off before it was sent", "BadConnectionClosed (0x80AE0000). The connection closed before the server answered; the value was not written.", "connected", "write", true],
    ["timed out before it was sent, the connection lost meanwhile", `BadTimeout (0x800A0000). ${unsentTimeoutSentence}`, "reconnecting", "write", true],
    ["timed out before it was sent, the dialog still open", `BadTimeout (0x800A0000). ${unsentTimeoutSentence}`, "connected", "write", false],
  ] as const)("a save %s is told apart from the dialog: %s", async (_name, message, state, failing, told) => {
    const { store, loader, unconfirmed } = fixture({
      writeTypedAttribute: async () => {
        store.set({ connectionState: state });
        if (failing === "write") throw new Error(message);
      },
      readTypedAttributeWithPreview: async () => {
        throw new Error(message);
      },
    });
    store.set({ selectedNodeId: "ns=2;s=Temp" });
    loader.selectionChanged();
    await flush();
    expect(await loader.saveTypedAttribute(13, 5)).toBe(false);
    expect(unconfirmed).toEqual(told ? [`ns=2;s=Temp: ${message}`] : []);
  });

  it("a successful save reads the attribute again and tells the workbench", async () => {
    const { store, loader, calls, saved } = fixture();
    store.set({ selectedNodeId: "ns=2;s=Temp" });
    loader.selectionChanged();
    await flush();
    expect(await loader.saveTypedAttribute(13, 5, "i=11")).toBe(true);
    expect(calls.slice(-2)).toEqual(["write ns=2;s=Temp 5", "typed ns=2;s=Temp 13 with preview"]);
    expect(store.get().typedAttributes[13]).toEqual({ document: { value: 2, writable: true } });
    expect(saved()).toBe(1);
  });
});
