// Loads the references and attributes of the selected node. Each kind of load has its own
// generation so a slow answer for a node the user has already left is never shown for the new
// one; selecting the same node again while nothing changed loads nothing. While one
// selection's reads are on their way, a newer selection waits for them and only the newest
// waiting one goes out: the server answers in order, so reads for nodes the user passed over
// would only hold back those of the node the user stopped on.
import { afterNextPaint } from "../shared/event-loop";
import { holdIdleWork } from "../shared/idle-work";
import { operationErrorMessage } from "../shared/operation-feedback";
import { isPreviewResult } from "../values/typed-read-results";
import { isUnconfirmedWrite, isUnsentWrite } from "../attributes/attribute-dialog-model";
import { endsCutOff } from "../shared/status-code";
import type { StateUpdate } from "./store";
import type { TypedAttributeEntry } from "../attributes";
import { selectedNode, type WorkbenchState } from "./workbench-state";

export interface SelectionServices {
  browseReferences(nodeId: string): Promise<Record<string, unknown>[]>;
  referenceTypeNames(referenceTypeIds: readonly string[]): Promise<Record<string, string>>;
  readAttributes(nodeId: string, nodeClass: number): Promise<Record<string, unknown>[]>;
  /** With `preview`, a large value comes as its summary and first part. */
  readTypedAttribute(nodeId: string, attributeId: number, preview?: boolean): Promise<unknown>;
  /**
   * What `readAttributes` and the Value's `readTypedAttribute` preview answer, with the Value
   * read from the server once for both (a large one is megabytes each time).
   */
  readAttributesWithValue?(nodeId: string, nodeClass: number): { attributes: Promise<Record<string, unknown>[]>; value: Promise<unknown> };
  /**
   * The attribute whole, as the editor holds it, and for a large Value also its preview, as the
   * pane shows it: both from one server read (a large one is megabytes each time). `document`
   * is the preview when there is one, else the whole attribute, and `whole` is then absent.
   */
  readTypedAttributeWithPreview(nodeId: string, attributeId: number): Promise<{ document: unknown; whole?: unknown }>;
  writeTypedAttribute(
    nodeId: string,
    document: unknown,
    value: unknown,
    runtimeDataTypeId: string | undefined,
    attributeId: number,
  ): Promise<void>;
}

const valueAttribute = 13;

function messageOr(error: unknown, fallback: string): string {
  const message = operationErrorMessage(error);
  return message && message !== "undefined" ? message : fallback;
}

function isVariableLike(nodeClass: number): boolean {
  return nodeClass === 2 || nodeClass === 16;
}

// What the pane shows of a selection whose reads are on their way. The empty lists are the
// same objects every time: a node the tree was browsing is shown as loading before its reads go
// out, and the writes that send them then leave the pane with nothing to draw again.
const noReferences: WorkbenchState["selectedReferences"] = [];
const noAttributes: WorkbenchState["attributes"] = [];
const noTypedAttributes: WorkbenchState["typedAttributes"] = {};
const valuePending: WorkbenchState["typedAttributes"] = { [valueAttribute]: { loading: true } };

function referencesPending(connected: boolean): Partial<WorkbenchState> {
  return { selectedReferences: noReferences, referencesError: undefined, referencesLoading: connected };
}

function attributesPending(nodeId: string, nodeClass: number, connected: boolean): Partial<WorkbenchState> {
  return {
    attributesNodeId: nodeId,
    typedAttributesNodeId: nodeId,
    attributes: noAttributes,
    attributesError: undefined,
    attributesLoading: connected,
    typedAttributes: isVariableLike(nodeClass) ? valuePending : noTypedAttributes,
  };
}

export class SelectionLoader {
  private referencesGeneration = 0;
  private attributesGeneration = 0;
  private typedAttributesGeneration = 0;
  private referenceTypeNameGeneration = 0;
  // The selection whose Value the editor asked for while the pane was still reading it.
  private wholeWantedGeneration = -1;
  private activeSelectionKey = "";
  // The selection whose reads wait for the tree's Browse of the same node.
  private heldSelectionKey = "";
  // Counts the selections taken up, so reads put off for one give way to any taken since.
  private selectionGeneration = 0;
  private readonly pendingNames = new Set<string>();
  // Counts the selections whose reads went out; the one whose reads are still on their way.
  private readsSent = 0;
  private readsInFlight = 0;
  // The newest selection taken up while reads were on their way, with the Value's generation
  // it was shown as loading under (the editor may ask for the whole Value meanwhile).
  private waiting: { nodeId: string; nodeClass: number; typed: number } | undefined;

  constructor(
    private readonly services: SelectionServices,
    private readonly read: () => WorkbenchState,
    private readonly write: (update: StateUpdate<WorkbenchState>) => void,
    private readonly saved: () => void,
    // A write whose outcome is unknown, or that was never sent, once its dialog can no longer
    // say so (the selection moved on, or the lost connection closed the dialog).
    private readonly unconfirmed: (nodeId: string, message: string) => void = () => undefined,
  ) {}

  private connected(): boolean {
    return this.read().connectionState === "connected";
  }

  selectionChanged(force = false): void {
    const state = this.read();
    const node = selectedNode(state);
    const connected = this.connected();
    const key = [connected ? "connected" : "disconnected", node.nodeClass, node.nodeId].join("|");
    if (!force && key === this.activeSelectionKey) return;
    // Whatever this selection becomes, an older one still waiting is not read.
    this.waiting = undefined;
    if (connected && node.loading) {
      // The tree is browsing this node (a click on its toggle): that Browse is answered and
      // drawn first, and the pane's own reads go out once the node's children are in.
      if (key !== this.heldSelectionKey) {
        this.heldSelectionKey = key;
        this.referencesGeneration += 1;
        this.attributesGeneration += 1;
        this.typedAttributesGeneration += 1;
        this.write({ ...referencesPending(true), ...attributesPending(node.nodeId, node.nodeClass, true) });
      }
      return;
    }
    const released = key === this.heldSelectionKey;
    this.heldSelectionKey = "";
    this.activeSelectionKey = key;
    const selection = ++this.selectionGeneration;
    if (!released) {
      this.load(node.nodeId, node.nodeClass);
      return;
    }
    // The node's children have just come in and are drawn by the task that let it go: its
    // reads going out there (a dozen messages to the native side) would hold that draw back.
    // The pane shows the node as loading until then.
    void afterNextPaint().then(() => {
      if (selection === this.selectionGeneration) this.load(node.nodeId, node.nodeClass);
    });
  }

  private load(nodeId: string, nodeClass: number): void {
    const connected = this.connected();
    if (!connected || this.readsInFlight === 0) {
      this.send(nodeId, nodeClass);
      return;
    }
    // The answers still coming are for a node already left: they are dropped, and the pane
    // shows this one as loading until its own reads are answered.
    this.referencesGeneration += 1;
    this.attributesGeneration += 1;
    const typed = ++this.typedAttributesGeneration;
    this.write({ ...referencesPending(true), ...attributesPending(nodeId, nodeClass, true) });
    this.waiting = { nodeId, nodeClass, typed };
  }

  private send(nodeId: string, nodeClass: number): void {
    const sent = ++this.readsSent;
    const reads = [this.loadReferences(nodeId), this.loadAttributes(nodeId, nodeClass)];
    // Without a connection nothing went out, and reads sent over an earlier one hold nobody back.
    if (!this.connected()) {
      this.readsInFlight = 0;
      return;
    }
    this.readsInFlight = sent;
    void Promise.allSettled(reads).then(() => {
      if (this.readsInFlight !== sent) return;
      this.readsInFlight = 0;
      const next = this.waiting;
      this.waiting = undefined;
      if (!next) return;
      const wholeWanted = this.wholeWantedGeneration === next.typed;
      this.send(next.nodeId, next.nodeClass);
      if (wholeWanted) this.wholeWantedGeneration = this.typedAttributesGeneration;
    });
  }

  private async loadReferences(nodeId: string): Promise<void> {
    const generation = ++this.referencesGeneration;
    const connected = this.connected();
    this.write(referencesPending(connected));
    if (!connected) return;
    // The answer and the end of loading are one write: the detail pane redraws once for them.
    try {
      const references = await this.services.browseReferences(nodeId);
      if (generation === this.referencesGeneration) this.write({ selectedReferences: references, referencesLoading: false });
    } catch (error) {
      if (generation === this.referencesGeneration) {
        this.write({ referencesError: messageOr(error, "Reference browse failed"), referencesLoading: false });
      }
    }
  }

  async referencesChanged(): Promise<void> {
    if (!this.connected()) return;
    const state = this.read();
    const ids = [
      ...new Set(
        state.selectedReferences
          .map((reference) => reference.referenceTypeId)
          .filter((id): id is string => typeof id === "string" && id !== ""),
      ),
    ].filter((id) => state.referenceTypeNames[id] === undefined && !this.pendingNames.has(id));
    if (ids.length === 0) return;
    const generation = this.referenceTypeNameGeneration;
    for (const id of ids) this.pendingNames.add(id);
    let names: Record<string, string>;
    try {
      names = await this.services.referenceTypeNames(ids);
    } catch {
      // Empty names keep these ids from being asked for again on the next selection.
      names = Object.fromEntries(ids.map((id) => [id, ""]));
    } finally {
      for (const id of ids) this.pendingNames.delete(id);
    }
    if (generation !== this.referenceTypeNameGeneration) return;
    this.write((current) => ({ referenceTypeNames: { ...current.referenceTypeNames, ...names } }));
  }

  resetReferenceTypeNames(): void {
    this.referenceTypeNameGeneration += 1;
    this.pendingNames.clear();
    this.write({ referenceTypeNames: {} });
  }

  private async loadAttributes(nodeId: string, nodeClass: number): Promise<void> {
    const attributes = ++this.attributesGeneration;
    const typed = ++this.typedAttributesGeneration;
    const connected = this.connected();
    const variableLike = isVariableLike(nodeClass);
    this.write(attributesPending(nodeId, nodeClass, connected));
    if (!connected) return;
    // The pane shows a large value by its summary: the whole one is read when it is edited.
    const both = variableLike ? this.services.readAttributesWithValue?.(nodeId, nodeClass) : undefined;
    const [plain, value] = await Promise.allSettled([
      both?.attributes ?? this.services.readAttributes(nodeId, nodeClass),
      both?.value ?? (variableLike ? this.services.readTypedAttribute(nodeId, valueAttribute, true) : Promise.resolve(undefined)),
    ]);
    if (
      attributes !== this.attributesGeneration ||
      typed !== this.typedAttributesGeneration ||
      this.read().selectedNodeId !== nodeId
    ) {
      return;
    }
    const entry: TypedAttributeEntry =
      value.status === "fulfilled" ? { document: value.value } : { error: messageOr(value.reason, "Typed attribute read failed") };
    this.write({
      attributes: plain.status === "fulfilled" ? plain.value : [],
      attributesError: plain.status === "rejected" ? messageOr(plain.reason, "Attribute read failed") : undefined,
      attributesLoading: false,
      typedAttributes: variableLike ? { [valueAttribute]: entry } : {},
    });
    if (this.wholeWantedGeneration === typed) {
      this.wholeWantedGeneration = -1;
      void this.loadTypedAttribute(valueAttribute);
    }
  }

  private setTyped(attributeId: number, entry: TypedAttributeEntry): void {
    this.write((state) => ({ typedAttributes: { ...state.typedAttributes, [attributeId]: entry } }));
  }

  private isCurrent(generation: number, nodeId: string): boolean {
    const state = this.read();
    return generation === this.typedAttributesGeneration && state.typedAttributesNodeId === nodeId && state.selectedNodeId === nodeId;
  }

  /** Reads the attribute for the editor: the whole value, also when the pane holds its preview. */
  async loadTypedAttribute(attributeId: number): Promise<boolean> {
    const state = this.read();
    const existing = state.typedAttributes[attributeId];
    const preview = existing?.document !== undefined && isPreviewResult(existing.document) ? existing.document : undefined;
    if (existing?.document !== undefined && !existing.error && (!preview || existing.whole !== undefined)) return true;
    if (existing?.loading) {
      // The pane's own read, of what may be a preview only: the editor's comes after it.
      if (existing.document === undefined && attributeId === valueAttribute) this.wholeWantedGeneration = this.typedAttributesGeneration;
      return false;
    }
    const nodeId = state.selectedNodeId;
    const generation = this.typedAttributesGeneration;
    // The preview stays shown in the pane while the whole value comes.
    this.setTyped(attributeId, preview ? { document: preview, loading: true } : { loading: true });
    // A large value is read for its editor, which the user waits for: the panes made ahead
    // wait until the editor has it (and then until the editor has made it its document).
    const release = preview ? holdIdleWork() : undefined;
    try {
      const document = await this.services.readTypedAttribute(nodeId, attributeId);
      if (!this.isCurrent(generation, nodeId)) return false;
      this.setTyped(attributeId, preview ? { document: preview, whole: document } : { document });
      return true;
    } catch (error) {
      if (this.isCurrent(generation, nodeId)) {
        const message = messageOr(error, "Typed attribute read failed");
        this.setTyped(attributeId, preview ? { document: preview, error: message } : { error: message });
      }
      return false;
    } finally {
      if (release) void afterNextPaint().then(release);
    }
  }

  async saveTypedAttribute(attributeId: number, value: unknown, runtimeDataTypeId?: string): Promise<boolean> {
    const state = this.read();
    const entry = state.typedAttributes[attributeId];
    if (!entry || entry.document === undefined || entry.saving) return false;
    const preview = isPreviewResult(entry.document);
    // What was edited is the whole value; a preview alone is never a base for a write.
    const edited = preview ? entry.whole : entry.document;
    if (edited === undefined) return false;
    const nodeId = state.selectedNodeId;
    const generation = this.typedAttributesGeneration;
    this.setTyped(attributeId, { ...entry, saving: true, error: undefined });
    let written = false;
    try {
      await this.services.writeTypedAttribute(nodeId, edited, value, runtimeDataTypeId, attributeId);
      written = true;
      if (!this.isCurrent(generation, nodeId)) return false;
      // Read back once, as the pane and the editor each hold it.
      const { document, whole } = await this.services.readTypedAttributeWithPreview(nodeId, attributeId);
      if (!this.isCurrent(generation, nodeId)) return false;
      this.setTyped(attributeId, whole === undefined ? { document } : { document, whole });
      this.saved();
      return true;
    } catch (error) {
      const message = messageOr(error, "Typed attribute write failed");
      const current = this.isCurrent(generation, nodeId);
      if (current) this.setTyped(attributeId, { ...entry, saving: false, error: message });
      // A write cut off by the connection's loss is told here too: the loss closes its dialog.
      const unseen = !current || !this.connected() || endsCutOff(message);
      if (!written && (isUnconfirmedWrite(message) || isUnsentWrite(message)) && unseen) this.unconfirmed(nodeId, message);
      return false;
    }
  }
}

/** The entry as the editor and a copy see it: the whole value behind a preview, or none yet. */
export function editorEntry(entry: TypedAttributeEntry | undefined): TypedAttributeEntry | undefined {
  if (!entry || entry.document === undefined || !isPreviewResult(entry.document)) return entry;
  return { document: entry.whole, loading: entry.loading, saving: entry.saving, error: entry.error };
}
