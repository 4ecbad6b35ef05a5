// The main window's subscriptions and data-change items. Every change runs under a generation:
// a reset (disconnect) advances it, and whatever an older generation created is deleted again
// instead of being listed, so a slow CreateMonitoredItems can never resurrect an item after a
// reconnect.
import type { BridgeNotification, ClientState } from "../bridge/messages";
import { chooseDefaultSubscription, newItemSettings, nodeClassHasValue } from "./monitoring";

export interface Subscription {
  resource: number;
  [member: string]: unknown;
}

export interface DataChangeItem {
  resource: number;
  subscription: number;
  nodeId: string;
  attributeId: number;
  indexRange?: string;
  value?: unknown;
  [member: string]: unknown;
}

export interface MonitoredItemSettings {
  subscription?: number;
  nodeId: string;
  attributeId: number;
  indexRange?: string;
  samplingInterval?: number;
  [member: string]: unknown;
}

/** A creation of `addDataChanges` that failed: its position in the list given, and why. */
export interface DataChangeFailure {
  index: number;
  message: string;
}

export interface MonitoredNode {
  nodeId: string;
  nodeClass: number;
  browseName?: string;
  displayName?: string;
}

export interface MonitoringView {
  connectionState: ClientState;
  monitoringBusy: boolean;
  subscriptions: readonly Subscription[];
  dataChanges: readonly DataChangeItem[];
  selectedSubscription?: number;
  defaultSubscription?: number;
  selectedDataChange?: number;
}

/** A partial view, or one made from the current view, as the owner of the view merges it. */
export type MonitoringUpdate = Partial<MonitoringView> | ((current: MonitoringView) => Partial<MonitoringView>);

/** The bridge requests behind the controller; `settings` undefined creates with the defaults. */
export interface MonitoringRequests {
  allocateResourceHandle(): number;
  createSubscription(settings: unknown): Promise<Subscription>;
  modifySubscription(subscription: Subscription, settings: unknown): Promise<Subscription>;
  deleteSubscription(subscription: Subscription): Promise<void>;
  createDataChange(subscription: Subscription, settings: MonitoredItemSettings, resource: number): Promise<DataChangeItem>;
  /** Many creations in one message; one outcome per creation, in order. */
  createDataChanges(
    creations: readonly { subscription: Subscription; settings: MonitoredItemSettings; resource: number }[],
  ): Promise<PromiseSettledResult<DataChangeItem>[]>;
  modifyDataChange(item: DataChangeItem, settings: unknown): Promise<DataChangeItem>;
  deleteDataChange(item: DataChangeItem): Promise<void>;
}

export const subscriptionGoneMessage = "The selected subscription is no longer available";

// How a failure of one of many items names it: its label with the node, or the node alone.
function itemName(settings: MonitoredItemSettings): string {
  const label = typeof settings.label === "string" ? settings.label.trim() : "";
  return label && label !== settings.nodeId ? `${label} (${settings.nodeId})` : settings.nodeId;
}
export const subscriptionUnavailableMessage = "The subscription is no longer available";
export const itemUnavailableMessage = "The monitored item is no longer available";
export const subscriptionNotCreatedMessage = "Could not create a default subscription";

// Creations per bridge message when many items come at once: small enough that the first ones
// are listed (and change) while the rest are still on their way.
export const dataChangeCreationChunk = 200;

// New rows per write of the list: a restore's chunks answer within a frame or two, and a
// thousand rows listed in one write made that frame long. The rest follow every other frame,
// so that the frame between takes what a write sets going after it is drawn (the grid measuring
// itself again, the detached windows' copies) without a write of its own.
export const listedPerFrame = 200;

// While the list is shorter than a table's screenful, a write lists only a few: every row it
// brings is drawn at once, and a screenful drawn in one write (a restore into an emptied table,
// a first connection) held that frame for over 100 ms. The rows behind a screenful mostly go
// out of view and cost little, so the writes grow to `listedPerFrame` once it is full.
export const listedWhileFilling = 8;
export const screenfulOfRows = 24;

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export const hasValueAttribute = nodeClassHasValue;

/** The settings a node's item gets when it is added without the Add dialog. */
export function defaultDataChangeSettings(node: MonitoredNode, subscription?: number): MonitoredItemSettings {
  return { ...newItemSettings(node, subscription) };
}

/** Runs `flush` once before the next frame is painted. */
export type ValueScheduler = (flush: () => void) => void;

const beforeNextFrame: ValueScheduler = (flush) => {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => flush());
  else setTimeout(flush, 16);
};

export class MonitoringController {
  private generation = 0;
  // True while the lists still show what a lost connection had (reset(true)).
  private keptLists = false;
  // Between a connection coming up and the restore of its workspace the lists take no
  // change: an item added there would read as the workspace already restored.
  private restoreAwaited = false;
  private readonly earlyValues = new Map<number, unknown>();
  private readonly creating = new Set<number>();
  // The latest value per item since the last write of the list: batches arrive many times a
  // second, and each write renders every view of the list, so they go in once per frame.
  private pendingValues = new Map<number, unknown>();
  // Items whose creation answered and that are not listed yet, in the order they answered:
  // each write lists up to `listedPerFrame` of them with the values of that frame.
  private pendingListed: DataChangeItem[] = [];
  private listedWaiters: (() => void)[] = [];
  private valuesScheduled = false;

  constructor(
    private readonly requests: MonitoringRequests,
    private readonly read: () => MonitoringView,
    private readonly write: (update: MonitoringUpdate) => void,
    private readonly scheduleValues: ValueScheduler = beforeNextFrame,
  ) {}

  private canModify(): boolean {
    const view = this.read();
    return view.connectionState === "connected" && !view.monitoringBusy && !this.restoreAwaited;
  }

  private isCurrent(generation: number): boolean {
    return generation === this.generation && this.read().connectionState === "connected";
  }

  // Busy is only ever cleared by the generation that set it; a reset clears it itself.
  private async busy<T>(work: (generation: number) => Promise<T>): Promise<T> {
    const generation = this.generation;
    this.write({ monitoringBusy: true });
    try {
      return await work(generation);
    } finally {
      if (generation === this.generation) this.write({ monitoringBusy: false });
    }
  }

  private async createSubscriptionUnder(settings: unknown, generation: number): Promise<Subscription | undefined> {
    const created = await this.requests.createSubscription(settings);
    if (!this.isCurrent(generation)) {
      await this.requests.deleteSubscription(created).catch(() => undefined);
      return undefined;
    }
    this.write((view) => {
      const subscriptions = [...view.subscriptions, created];
      return {
        subscriptions,
        selectedSubscription: created.resource,
        defaultSubscription: chooseDefaultSubscription(subscriptions, view.defaultSubscription),
      };
    });
    return created;
  }

  async addSubscription(settings?: unknown): Promise<Subscription | undefined> {
    if (!this.canModify()) return undefined;
    return this.busy((generation) => this.createSubscriptionUnder(settings, generation));
  }

  /** The given subscription, else the default one or the first, else a new default one. */
  async ensureSubscription(resource?: number): Promise<Subscription> {
    const view = this.read();
    if (resource !== undefined) {
      const given = view.subscriptions.find((entry) => entry.resource === resource);
      if (!given) throw new Error(subscriptionGoneMessage);
      return given;
    }
    const existing = view.subscriptions.find((entry) => entry.resource === view.defaultSubscription) ?? view.subscriptions[0];
    if (existing) return existing;
    const created = await this.addSubscription();
    if (!created) throw new Error(subscriptionNotCreatedMessage);
    return created;
  }

  async modifySubscription(resource: number, settings: unknown): Promise<boolean> {
    if (!this.canModify()) return false;
    const subscription = this.read().subscriptions.find((entry) => entry.resource === resource);
    if (!subscription) throw new Error(subscriptionUnavailableMessage);
    return this.busy(async (generation) => {
      const modified = await this.requests.modifySubscription(subscription, settings);
      if (generation !== this.generation) return false;
      this.write((view) => ({
        subscriptions: view.subscriptions.map((entry) => (entry.resource === resource ? modified : entry)),
      }));
      return true;
    });
  }

  async removeSubscription(resource?: number): Promise<void> {
    if (!this.canModify()) return;
    const view = this.read();
    const target = resource ?? view.selectedSubscription;
    const subscription = view.subscriptions.find((entry) => entry.resource === target);
    if (!subscription) return;
    await this.busy(async (generation) => {
      await this.requests.deleteSubscription(subscription);
      if (generation !== this.generation) return;
      this.write((current) => {
        const subscriptions = current.subscriptions.filter((entry) => entry.resource !== subscription.resource);
        const dataChanges = current.dataChanges.filter((entry) => entry.subscription !== subscription.resource);
        return {
          subscriptions,
          dataChanges,
          selectedSubscription: subscriptions[0]?.resource,
          defaultSubscription: chooseDefaultSubscription(subscriptions, current.defaultSubscription),
          selectedDataChange: dataChanges.some((entry) => entry.resource === current.selectedDataChange)
            ? current.selectedDataChange
            : dataChanges[0]?.resource,
        };
      });
    });
  }

  async addDataChange(settings: MonitoredItemSettings): Promise<boolean> {
    if (!this.canModify()) return false;
    const generation = this.generation;
    try {
      return await this.busy(async () => {
        const view = this.read();
        let subscription =
          settings.subscription === undefined
            ? (view.subscriptions.find((entry) => entry.resource === view.defaultSubscription) ?? view.subscriptions[0])
            : view.subscriptions.find((entry) => entry.resource === settings.subscription);
        if (settings.subscription !== undefined && !subscription) throw new Error(subscriptionGoneMessage);
        if (!subscription) {
          subscription = await this.createSubscriptionUnder(undefined, generation);
          if (!subscription || !this.isCurrent(generation)) return false;
        }

        const handle = this.requests.allocateResourceHandle();
        this.creating.add(handle);
        let item: DataChangeItem;
        let wanted = false;
        try {
          item = await this.requests.createDataChange(subscription, settings, handle);
          wanted = this.creating.has(handle);
        } catch (error) {
          this.earlyValues.delete(handle);
          throw error;
        } finally {
          this.creating.delete(handle);
        }

        const hasEarly = this.earlyValues.has(handle);
        const early = this.earlyValues.get(handle);
        this.earlyValues.delete(handle);
        const owner = item.subscription;
        if (!wanted || !this.isCurrent(generation) || !this.read().subscriptions.some((entry) => entry.resource === owner)) {
          await this.requests.deleteDataChange(item).catch(() => undefined);
          return false;
        }
        const listed: DataChangeItem = hasEarly ? { ...item, value: early } : item;
        this.write((current) => ({
          dataChanges: [...current.dataChanges, listed],
          selectedSubscription: owner,
          defaultSubscription: owner,
          selectedDataChange: listed.resource,
        }));
        return true;
      });
    } catch (error) {
      if (generation !== this.generation) return false;
      throw error;
    }
  }

  /**
   * Creates many items at once (a workspace coming back): all are sent together, in chunks
   * that the native side hands to the server in batches of its limits, and each chunk is listed
   * as it answers. The pane is not held busy meanwhile, so its other actions stay usable.
   * Resolves with the creations that failed, by their position in the list, in list order.
   */
  async addDataChanges(list: readonly MonitoredItemSettings[]): Promise<DataChangeFailure[]> {
    if (this.read().connectionState !== "connected") return [];
    const generation = this.generation;
    const failures: DataChangeFailure[] = [];
    const view = this.read();
    type Creation = { subscription: Subscription; settings: MonitoredItemSettings; resource: number; index: number };
    const creations: Creation[] = [];
    for (const [index, settings] of list.entries()) {
      const subscription = view.subscriptions.find((entry) => entry.resource === settings.subscription);
      if (!subscription) {
        failures.push({ index, message: `${itemName(settings)}: ${subscriptionGoneMessage}` });
        continue;
      }
      const resource = this.requests.allocateResourceHandle();
      this.creating.add(resource);
      creations.push({ subscription, settings, resource, index });
    }
    const chunks: Creation[][] = [];
    for (let start = 0; start < creations.length; start += dataChangeCreationChunk) {
      chunks.push(creations.slice(start, start + dataChangeCreationChunk));
    }
    await Promise.all(
      chunks.map(async (chunk) => {
        let outcomes: PromiseSettledResult<DataChangeItem>[];
        try {
          outcomes = await this.requests.createDataChanges(chunk);
        } catch (error) {
          outcomes = chunk.map(() => ({ status: "rejected", reason: error }));
        }
        this.listCreated(generation, chunk, outcomes, failures);
      }),
    );
    // Whoever waits for the items (a workspace that saves what it restored) finds them listed.
    if (this.pendingListed.length > 0) await new Promise<void>((resolve) => this.listedWaiters.push(resolve));
    return generation === this.generation ? failures.sort((a, b) => a.index - b.index) : [];
  }

  // Takes the items of one chunk for the next write; those no longer wanted are deleted again.
  private listCreated(
    generation: number,
    chunk: readonly { resource: number; index: number; settings: MonitoredItemSettings }[],
    outcomes: readonly PromiseSettledResult<DataChangeItem>[],
    failures: DataChangeFailure[],
  ): void {
    const current = this.isCurrent(generation);
    const subscriptions = new Set(this.read().subscriptions.map((entry) => entry.resource));
    const listed: DataChangeItem[] = [];
    chunk.forEach(({ resource, index: position, settings }, index) => {
      const wanted = this.creating.has(resource);
      this.creating.delete(resource);
      const hasEarly = this.earlyValues.has(resource);
      const early = this.earlyValues.get(resource);
      this.earlyValues.delete(resource);
      const outcome = outcomes[index] ?? { status: "rejected", reason: new Error("Create monitored item returned no result") };
      if (outcome.status === "rejected") {
        if (current) failures.push({ index: position, message: `${itemName(settings)}: ${messageOf(outcome.reason)}` });
        return;
      }
      const item = outcome.value;
      if (!wanted || !current || !subscriptions.has(item.subscription)) {
        void this.requests.deleteDataChange(item).catch(() => undefined);
        return;
      }
      listed.push(hasEarly ? { ...item, value: early } : item);
    });
    if (listed.length === 0) return;
    this.pendingListed.push(...listed);
    this.scheduleWrite();
  }

  addDataChangeForNode(node: MonitoredNode): Promise<boolean> {
    return this.addDataChange(defaultDataChangeSettings(node, this.read().defaultSubscription));
  }

  async modifyDataChange(resource: number, settings: unknown): Promise<boolean> {
    if (!this.canModify()) return false;
    const item = this.read().dataChanges.find((entry) => entry.resource === resource);
    if (!item) throw new Error(itemUnavailableMessage);
    return this.busy(async (generation) => {
      const modified = await this.requests.modifyDataChange(item, settings);
      if (generation !== this.generation) return false;
      this.write((view) => ({
        dataChanges: view.dataChanges.map((entry) =>
          entry.resource === resource ? { ...modified, value: modified.value ?? entry.value } : entry,
        ),
      }));
      return true;
    });
  }

  async removeDataChange(resource?: number): Promise<void> {
    if (!this.canModify()) return;
    const view = this.read();
    const target = resource ?? view.selectedDataChange;
    const item = view.dataChanges.find((entry) => entry.resource === target);
    if (!item) return;
    await this.busy(async (generation) => {
      await this.requests.deleteDataChange(item);
      if (generation !== this.generation) return;
      this.write((current) => {
        const dataChanges = current.dataChanges.filter((entry) => entry.resource !== item.resource);
        return { dataChanges, selectedDataChange: dataChanges[0]?.resource };
      });
    });
  }

  selectSubscription(resource: number): void {
    this.write({ selectedSubscription: resource });
  }

  selectDataChange(resource: number): void {
    this.write({ selectedDataChange: resource });
  }

  /** The monitored item a node's row points at, with its subscription. */
  showDataChange(item: { resource: number; subscription: number }): void {
    this.write({ selectedDataChange: item.resource, selectedSubscription: item.subscription });
  }

  /** What a restored connection workspace set up, such as its default subscription. */
  restored(update: Partial<MonitoringView>): void {
    this.write(update);
  }

  setDefaultSubscription(resource: number): void {
    this.write((view) => ({ defaultSubscription: chooseDefaultSubscription(view.subscriptions, resource) }));
  }

  applyNotification(notification: BridgeNotification): boolean {
    if (notification.type === "dataChange") {
      this.applyNotificationBatch([notification]);
      return true;
    }
    if (notification.type !== "resourceLost") return false;
    const lost = notification.resource;
    this.creating.delete(lost);
    this.earlyValues.delete(lost);
    this.pendingListed = this.pendingListed.filter((entry) => entry.resource !== lost && entry.subscription !== lost);
    this.write((view) => {
      const subscriptions = view.subscriptions.filter((entry) => entry.resource !== lost);
      const dataChanges = view.dataChanges.filter((entry) => entry.resource !== lost && entry.subscription !== lost);
      const keep = <T extends { resource: number }>(list: readonly T[], selected: number | undefined) =>
        list.some((entry) => entry.resource === selected) ? selected : list[0]?.resource;
      return {
        subscriptions,
        dataChanges,
        selectedSubscription: keep(subscriptions, view.selectedSubscription),
        selectedDataChange: keep(dataChanges, view.selectedDataChange),
        defaultSubscription: chooseDefaultSubscription(subscriptions, view.defaultSubscription),
      };
    });
    return true;
  }

  /** Takes the batch's values for the next frame; true when it held any. */
  applyNotificationBatch(batch: readonly BridgeNotification[]): boolean {
    // One pass straight into the pending values: a later value of an item in the batch simply
    // overwrites an earlier one.
    let taken = false;
    const creating = this.creating.size > 0;
    for (const notification of batch) {
      if (notification.type !== "dataChange") continue;
      const resource = notification.monitoredItem;
      if (creating && this.creating.has(resource)) this.earlyValues.set(resource, notification.value);
      this.pendingValues.set(resource, notification.value);
      taken = true;
    }
    if (!taken) return false;
    this.scheduleWrite();
    return true;
  }

  private scheduleWrite(skipFrame = false): void {
    if (this.valuesScheduled) return;
    this.valuesScheduled = true;
    const generation = this.generation;
    const write = () => {
      if (generation === this.generation) this.writeValues();
    };
    this.scheduleValues(skipFrame ? () => this.scheduleValues(write) : write);
  }

  private writeValues(): void {
    const latest = this.pendingValues;
    const pending = this.pendingListed;
    const limit = pending.length > 0 && this.read().dataChanges.length < screenfulOfRows ? listedWhileFilling : listedPerFrame;
    const created = pending.length > limit ? pending.slice(0, limit) : pending;
    // Those left for the next frames keep the values that came for them meanwhile.
    this.pendingListed =
      pending.length > limit
        ? pending.slice(limit).map((item) => (latest.has(item.resource) ? { ...item, value: latest.get(item.resource) } : item))
        : [];
    const waiters = this.pendingListed.length === 0 ? this.listedWaiters.splice(0) : [];
    this.pendingValues = new Map();
    this.valuesScheduled = false;
    try {
      if (created.length > 0) this.writeListed(created, latest);
      else this.writeLatest(latest);
    } finally {
      if (this.pendingListed.length > 0) this.scheduleWrite(true);
      for (const resolve of waiters) resolve();
    }
  }

  // New items go in behind the listed ones in the order they answered, each with the latest
  // value that came for it; a subscription removed meanwhile takes its new items with it.
  private writeListed(created: readonly DataChangeItem[], latest: ReadonlyMap<number, unknown>): void {
    const subscriptions = new Set(this.read().subscriptions.map((entry) => entry.resource));
    const listed: DataChangeItem[] = [];
    for (const item of created) {
      if (subscriptions.has(item.subscription)) listed.push(latest.has(item.resource) ? { ...item, value: latest.get(item.resource) } : item);
      else void this.requests.deleteDataChange(item).catch(() => undefined);
    }
    if (listed.length === 0) {
      this.writeLatest(latest);
      return;
    }
    this.write((view) => ({
      dataChanges: [
        ...view.dataChanges.map((item) => (latest.has(item.resource) ? { ...item, value: latest.get(item.resource) } : item)),
        ...listed,
      ],
      selectedDataChange: view.selectedDataChange ?? listed[0].resource,
    }));
  }

  private writeLatest(latest: ReadonlyMap<number, unknown>): void {
    const items = this.read().dataChanges;
    if (items.some((item) => latest.has(item.resource) && latest.get(item.resource) !== item.value)) {
      this.write((view) => ({
        dataChanges: view.dataChanges.map((item) =>
          latest.has(item.resource) ? { ...item, value: latest.get(item.resource) } : item,
        ),
      }));
    }
  }

  /**
   * Forgets the connection's subscriptions and items. With `keepListed` (a lost connection the
   * reconnect policy retries) they stay in the lists, dead, until dropKeptLists() once the
   * connection is back and recreates them.
   */
  reset(keepListed = false): void {
    this.generation += 1;
    this.restoreAwaited = false;
    this.earlyValues.clear();
    this.creating.clear();
    this.pendingValues = new Map();
    this.valuesScheduled = false;
    // Created under the connection that ended: deleted again, as a creation answering late is.
    for (const item of this.pendingListed) void this.requests.deleteDataChange(item).catch(() => undefined);
    this.pendingListed = [];
    for (const resolve of this.listedWaiters.splice(0)) resolve();
    if (keepListed) {
      this.keptLists = true;
      this.write({ monitoringBusy: false });
      return;
    }
    this.keptLists = false;
    this.write({
      subscriptions: [],
      dataChanges: [],
      selectedSubscription: undefined,
      defaultSubscription: undefined,
      selectedDataChange: undefined,
      monitoringBusy: false,
    });
  }

  /** Refuses changes of the lists until awaitRestore(false), or a reset. */
  awaitRestore(awaited = true): void {
    this.restoreAwaited = awaited;
  }

  /** Clears the lists a lost connection left in view (reset(true)); nothing otherwise. */
  dropKeptLists(): void {
    if (this.keptLists) this.reset();
  }
}
