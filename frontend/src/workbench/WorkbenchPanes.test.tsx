import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { ShortcutStore, type DataChangeItem } from "../monitoring";
import { loadDataTable } from "../shared/components";
import { ThemeProvider, torvanTheme } from "../shared/theme";
import { EventsPane, GraphPane, MonitoringPane } from "./feature-panes";
import { detailProps } from "./detail-fixture";
import { WorkbenchDetail } from "./WorkbenchPanes";
import type { WorkbenchState } from "./workbench-state";

// How often the node's details and the monitoring pane were drawn.
const draws = vi.hoisted(() => {
  const count = { details: 0, monitoring: 0 };
  const counted =
    <P, R>(draw: (props: P) => R, key: keyof typeof count) =>
    (props: P) => {
      count[key] += 1;
      return draw(props);
    };
  return { count, counted };
});
vi.mock("./NodeDetailPane", async (importOriginal) => {
  const original = await importOriginal<typeof import("./NodeDetailPane")>();
  return { ...original, NodeDetailPane: draws.counted(original.NodeDetailPane, "details") };
});
vi.mock("../monitoring/MonitoringPane", async (importOriginal) => {
  const original = await importOriginal<typeof import("../monitoring/MonitoringPane")>();
  return { ...original, MonitoringPane: draws.counted(original.MonitoringPane, "monitoring") };
});

beforeAll(async () => {
  await loadDataTable();
});

afterEach(cleanup);

const endpoint = "opc.tcp://plant:4840";
const temperature = { nodeId: "ns=1;i=1302", browseName: "1:Temperature", displayName: "Temperature", nodeClass: 2 };
const item = { resource: 20, subscription: 1, nodeId: temperature.nodeId, attributeId: 13, value: { UaType: 11, Value: 48.5 } };
// A subscription of the DataChange pane and an item of it, as the native side lists them.
const subscription = { resource: 10, subscriptionId: 7, publishingEnabled: true, publishingInterval: 500, lifetimeCount: 10000, maxKeepAliveCount: 10, maxNotificationsPerPublish: 0, priority: 0 };
const monitoredItem = { ...item, subscription: 10, monitoredItemId: 3, indexRange: "", browseName: "1:Temperature", label: "Kettle temperature", nodeClass: 2 };

// The Explore pane with a Temperature shortcut, its rows in the state `shortcuts` gives them.
async function explorePane(connectionState: WorkbenchState["connectionState"], shortcuts: (store: ShortcutStore, items: DataChangeItem[]) => void) {
  const items: DataChangeItem[] = [];
  const store = new ShortcutStore({
    monitoring: { snapshot: () => ({ connected: true, busy: false, items }), add: () => new Promise<boolean>(() => {}) },
    reportError: () => {},
    createTrend: () => undefined,
  });
  const props = detailProps({ activePane: "node", connectionState, shortcuts: store });
  items.push(item as DataChangeItem);
  store.connection(true, endpoint);
  store.add(temperature);
  shortcuts(store, items);
  render(<WorkbenchDetail {...props} />);
  const row = await screen.findByRole("row", { name: /Temperature/ });
  return within(row).getAllByRole("gridcell")[1].textContent;
}

// The connection came back; the item is not monitored again yet.
function reconnected(store: ShortcutStore, items: DataChangeItem[]) {
  store.connection(false, endpoint);
  items.splice(0);
  store.connection(true, endpoint);
}

describe("the Explore pane's node shortcuts", () => {
  // The pane hears of a connection change in the background, after the shortcuts' own rows.
  it.each<[string, WorkbenchState["connectionState"], (store: ShortcutStore, items: DataChangeItem[]) => void, string]>([
    ["live", "connected", () => {}, "48.5"],
    ["lost, before the pane has heard of it", "connected", (store) => store.connection(false, endpoint), "Disconnected"],
    ["lost and retried", "reconnecting", (store) => store.connection(false, endpoint), "Disconnected"],
    ["back, before the pane has heard of it", "reconnecting", reconnected, "Disconnected"],
    ["back, before the first value", "connected", reconnected, "Waiting…"],
    ["closed", "disconnected", (store) => store.connection(false, endpoint), "Disconnected"],
  ])("show a value cell for a connection %s", async (_case, paneState, shortcuts, expected) => {
    expect(await explorePane(paneState, shortcuts)).toBe(expected);
  });

  it("say Disconnected the moment the rows lose the connection", async () => {
    let shortcuts: ShortcutStore | undefined;
    expect(await explorePane("connected", (store) => (shortcuts = store))).toBe("48.5");
    act(() => shortcuts!.connection(false, endpoint));
    const row = screen.getByRole("row", { name: /Temperature/ });
    expect(within(row).getAllByRole("gridcell")[1].textContent).toBe("Disconnected");
  });

  it("draw a new value without drawing the node's details again", async () => {
    let shortcuts: ShortcutStore | undefined;
    let monitored: DataChangeItem[] = [];
    expect(await explorePane("connected", (store, items) => ((shortcuts = store), (monitored = items)))).toBe("48.5");
    const drawn = draws.count.details;
    monitored[0] = { ...monitored[0], value: { UaType: 11, Value: 51.25 } };
    act(() => shortcuts!.monitoringChanged());
    const row = screen.getByRole("row", { name: /Temperature/ });
    expect(within(row).getAllByRole("gridcell")[1].textContent).toBe("51.25");
    expect(draws.count.details).toBe(drawn);
  });
});

describe("a kept pane while another shows", () => {
  it("draws nothing for new values, is out of reach, and shows the newest values once shown again", async () => {
    const items: DataChangeItem[] = [item as DataChangeItem];
    const shortcuts = new ShortcutStore({
      monitoring: { snapshot: () => ({ connected: true, busy: false, items }), add: () => new Promise<boolean>(() => {}) },
      reportError: () => {},
      createTrend: () => undefined,
    });
    shortcuts.connection(true, endpoint);
    shortcuts.add(temperature);
    const props = detailProps({ activePane: "node", connectionState: "connected", shortcuts });
    const view = render(<WorkbenchDetail {...props} />);
    const valueCell = async () => within(await screen.findByRole("row", { name: /Temperature/ })).getAllByRole("gridcell")[1];
    expect((await valueCell()).textContent).toBe("48.5");

    view.rerender(<WorkbenchDetail {...props} activePane={"settings" as never} />);
    const drawn = draws.count.details;
    items[0] = { ...items[0], value: { UaType: 11, Value: 51.25 } };
    act(() => shortcuts.monitoringChanged());
    act(() => props.store.set({ dataChanges: [...items] } as never));
    expect(screen.queryByRole("row", { name: /Temperature/ })).toBeNull();
    expect(screen.getByText("48.5")).toBeTruthy();
    expect(draws.count.details).toBe(drawn);

    view.rerender(<WorkbenchDetail {...props} />);
    await waitFor(async () => expect((await valueCell()).textContent).toBe("51.25"));
  });
});

describe("the DataChange pane shown again", () => {
  it("shows the values that came while another pane was shown, not the ones it was left with", async () => {
    const monitored = { ...monitoredItem, samplingInterval: 250, queueSize: 1, discardOldest: true, deadbandType: 0, deadbandValue: 0, timestampsToReturn: 2, monitoringMode: 2 };
    const withValue = (value: number) => ({ ...monitored, value: { UaType: 11, Value: value, Status: 0 } });
    const props = detailProps({
      activePane: "data-change",
      connectionState: "connected",
      shortcuts: new ShortcutStore({ monitoring: { snapshot: () => ({ connected: true, busy: false, items: [] }), add: async () => false }, reportError: () => {}, createTrend: () => undefined }),
    });
    const { store } = props;
    store.set({ connectionState: "connected", subscriptions: [subscription], dataChanges: [withValue(21.5)] } as never);
    const view = render(<WorkbenchDetail {...props} />);
    const valueOf = () => within(screen.getByText("Kettle temperature").closest('[role="row"]') as HTMLElement).queryByText(/^2\d\.\d+$/)?.textContent;
    await waitFor(() => expect(valueOf()).toBe("21.5"));

    view.rerender(<WorkbenchDetail {...props} activePane={"settings" as never} />);
    act(() => store.set({ dataChanges: [withValue(22.25)] } as never));
    view.rerender(<WorkbenchDetail {...props} />);
    await waitFor(() => expect(valueOf()).toBe("22.25"));
    act(() => store.set({ dataChanges: [withValue(23.5)] } as never));
    await waitFor(() => expect(valueOf()).toBe("23.5"));
  });
});

describe("a pane made ahead while connected", () => {
  it("lies hidden and follows nothing until its first showing, which shows the newest values", async () => {
    const withValue = (value: number) => ({ ...monitoredItem, value: { UaType: 11, Value: value, Status: 0 } });
    const props = detailProps({ activePane: "node", connectionState: "connected", preparePanes: true });
    const { store } = props;
    store.set({ connectionState: "connected", subscriptions: [subscription], dataChanges: [withValue(21.5)] } as never);
    // The panes after it are made too while the test goes on, in the theme they are drawn in.
    const inTheme = ({ children }: { children: ReactNode }) => <ThemeProvider theme={torvanTheme("light")}>{children}</ThemeProvider>;
    const view = render(<WorkbenchDetail {...props} />, { wrapper: inTheme });
    // Three idle slots (its code, its making, its layout), each of which a loaded machine may hold back.
    const label = await screen.findByText("Kettle temperature");
    const pane = label.closest(".xq-kept-pane") as HTMLElement;
    expect(pane.classList.contains("xq-still-pane")).toBe(true);
    expect(pane.getAttribute("aria-hidden")).toBe("true");
    expect(screen.queryByRole("region", { name: "Subscriptions" })).toBeNull();

    act(() => store.set({ dataChanges: [withValue(22.25)] } as never));
    expect(within(pane).queryByText("22.25")).toBeNull();
    view.rerender(<WorkbenchDetail {...props} activePane="data-change" />);
    expect(screen.getByText("Kettle temperature").closest(".xq-kept-pane")).toBe(pane);
    await waitFor(() => expect(within(screen.getByRole("region", { name: "Subscriptions" })).getByText("7")).toBeTruthy());
    await waitFor(() => expect(within(pane).getByText("22.25")).toBeTruthy());
  });
});

describe("the panes made ahead", () => {
  it("are made one at a time, the one after the Events pane once that has drawn all its tables", async () => {
    const props = detailProps({ activePane: "node", connectionState: "connected", preparePanes: true });
    props.store.set({ connectionState: "connected" } as never);
    const kept = () => document.querySelectorAll(".xq-kept-pane").length;
    // The Explore pane, the DataChange and Events panes, then the Graph pane.
    const graphMade = { withEventHistory: undefined as boolean | undefined };
    const observer = new MutationObserver(() => {
      if (kept() >= 4 && graphMade.withEventHistory === undefined) {
        graphMade.withEventHistory = document.querySelector('section[aria-label="Event History"]') !== null;
      }
    });
    observer.observe(document.body, { childList: true, subtree: true });
    // Their code is in, as the idle preload brings it: each pane takes only its idle slots.
    await Promise.all([MonitoringPane.load(), EventsPane.load(), GraphPane.load()]);
    const inTheme = ({ children }: { children: ReactNode }) => <ThemeProvider theme={torvanTheme("light")}>{children}</ThemeProvider>;
    render(<WorkbenchDetail {...props} />, { wrapper: inTheme });
    // A dozen idle slots, each of which a loaded machine may hold back.
    await waitFor(() => expect(graphMade.withEventHistory).toBeDefined(), { timeout: 60000 });
    observer.disconnect();
    expect(graphMade.withEventHistory).toBe(true);
  });
});

describe("a pane first shown before it was made ahead", () => {
  it("shows an empty pane in the click's frame, then the pane itself laid out and in reach, the one before hidden", async () => {
    const props = detailProps({ activePane: "node", connectionState: "connected" });
    props.store.set({ connectionState: "connected", subscriptions: [subscription] } as never);
    const view = render(<WorkbenchDetail {...props} />);
    await screen.findByRole("region", { name: "Node Shortcuts" });
    const shownPanes = () => [...document.querySelectorAll(".xq-kept-pane:not(.xq-still-pane)")] as HTMLElement[];
    expect(shownPanes()).toHaveLength(1);
    // Its code is in: what the click's frame would draw of the pane is not held up by a load.
    await MonitoringPane.load();

    view.rerender(<WorkbenchDetail {...props} activePane="data-change" />);
    // The Explore pane is hidden at once; in its place only the empty pane is drawn.
    expect(screen.queryByRole("region", { name: "Node Shortcuts" })).toBeNull();
    const [shell] = shownPanes().filter((pane) => pane.style.display !== "none");
    expect(shell.querySelector("[aria-busy='true']")).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Subscriptions" })).toBeNull();

    await waitFor(() => expect(within(screen.getByRole("region", { name: "Subscriptions" })).getByText("7")).toBeTruthy());
    const panes = shownPanes();
    expect(panes).toHaveLength(1);
    expect(panes[0].style.display).toBe("");
    expect(panes[0].querySelector("[aria-busy='true']")).toBeNull();
    await waitFor(() => expect(panes[0].inert).toBe(false));
  });
});

describe("the DataChange pane on a connection back", () => {
  it("shows the lost lists emptied, and the items created again in place of them", async () => {
    const props = detailProps({ activePane: "data-change", connectionState: "connected" });
    const { store } = props;
    store.set({ connectionState: "connected", subscriptions: [subscription], dataChanges: [monitoredItem] } as never);
    render(<WorkbenchDetail {...props} />);
    await screen.findByText("Kettle temperature");

    // Dropped, then created again before the emptied lists were drawn.
    act(() => {
      store.set({ subscriptions: [], dataChanges: [] } as never);
      store.set({ subscriptions: [{ ...subscription, resource: 11, subscriptionId: 8 }], dataChanges: [{ ...monitoredItem, resource: 21, subscription: 11, label: "Kettle level" }] } as never);
    });
    const row = (await screen.findByText("Kettle level")).closest('[role="row"]') as HTMLElement;
    expect(within(row).getByText("8")).toBeTruthy();
    expect(screen.queryByText("Kettle temperature")).toBeNull();

    // Dropped with nothing to create again.
    act(() => store.set({ subscriptions: [], dataChanges: [] } as never));
    await waitFor(() => expect(screen.queryByText("Kettle level")).toBeNull());
    const subscriptions = within(screen.getByRole("region", { name: "Subscriptions" }));
    expect(subscriptions.queryByText("8")).toBeNull();

    // Filled again once drawn empty: drawn in a frame after the one that showed them empty,
    // not in the task that brings the subscription.
    act(() => store.set({ subscriptions: [{ ...subscription, resource: 12, subscriptionId: 9 }] } as never));
    expect(subscriptions.queryByText("9")).toBeNull();
    await waitFor(() => expect(subscriptions.getByText("9")).toBeTruthy());
  });
});

describe("the DataChange pane while the server is silent", () => {
  it("is drawn again when the stale mark changes, not for each new count of the silence", async () => {
    const props = detailProps({ activePane: "data-change", connectionState: "connected" });
    const { store } = props;
    const lastAnswerAt = "2026-03-02T08:15:00.000Z";
    store.set({ connectionState: "connected", subscriptions: [subscription], dataChanges: [monitoredItem], serverSilence: { silentForMs: 3000, lastAnswerAt } } as never);
    render(<WorkbenchDetail {...props} />);
    await screen.findByText("Stale");

    const drawn = draws.count.monitoring;
    act(() => store.set({ serverSilence: { silentForMs: 4000, lastAnswerAt } } as never));
    act(() => store.set({ serverSilence: { silentForMs: 5000, lastAnswerAt } } as never));
    expect(draws.count.monitoring).toBe(drawn);

    // An answer ends the silence: the mark goes.
    act(() => store.set({ serverSilence: { silentForMs: 0, lastAnswerAt: null } } as never));
    await waitFor(() => expect(screen.queryByText("Stale")).toBeNull());
    expect(draws.count.monitoring).toBeGreaterThan(drawn);
  });
});
