import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PaneBar, ToolPanes, type PaneBarProps } from "./PaneBar";
import { explorePane, showsTree } from "./frame-model";
import { usePaneSelection } from "./use-pane-selection";

let posted: string[];

beforeEach(() => {
  posted = [];
  Object.defineProperty(window, "xqWindow", {
    value: { postMessage: (message: string) => posted.push(message) },
    configurable: true,
  });
});
afterEach(cleanup);

// A pane bar over the frame's own pane state, with a form in each tool pane so a test can tell
// whether a tool kept its contents.
function Harness(overrides: Partial<PaneBarProps>) {
  const panes = usePaneSelection();
  return (
    <PaneBar
      activePane={panes.active}
      connected={false}
      simulationRunning={false}
      tree={<div>tree</div>}
      treeVisible={showsTree(panes.active)}
      treeWidth={panes.treeWidth}
      detail={
        <ToolPanes
          activePane={panes.active}
          openToolPanes={panes.openTools}
          render={(tool) => <input aria-label={`${tool} field`} />}
        />
      }
      openToolPanes={panes.openTools}
      onPaneChange={panes.selectPane}
      onToolOpen={panes.openTool}
      onToolClose={panes.closeTool}
      onTreeResize={panes.resizeTree}
      onTreeReset={panes.resetTree}
      onExportInformationModel={vi.fn()}
      {...overrides}
    />
  );
}

const tabs = () => [...document.querySelectorAll<HTMLElement>('[role="tab"]')];
const tabNames = () => tabs().map((tab) => tab.getAttribute("aria-label") ?? tab.textContent);
const selectedTab = () => tabs().find((tab) => tab.getAttribute("aria-selected") === "true");
const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

function chooseTool(name: string) {
  fireEvent.click(screen.getByRole("button", { name: "Tools" }));
  fireEvent.click(screen.getByRole("menuitem", { name }));
}

describe("pane bar", () => {
  it("offers the Tools menu in its fixed order and opens tools as tabs at the end", () => {
    render(<Harness />);
    expect(screen.getByRole("tablist", { name: "Torvan panes" })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("button", { name: "Tools" }), { key: "ArrowDown" });
    const items = [...screen.getByRole("menu").querySelectorAll('[role="menuitem"]')];
    expect(items.map((item) => item.textContent!.trim()).join("|")).toBe(
      "Discovery|Namespaces|SecureChannel Info|Session Info|Value Editor|Simulation Server|Log History|Export Information Model",
    );
    expect(items.at(-1)!.getAttribute("aria-disabled")).toBe("true"); // export needs a connection
    expect(selectedTab()!.textContent).toBe("Explore");
    fireEvent.click(screen.getByRole("menuitem", { name: "Session Info" }));
    chooseTool("Discovery");

    expect(tabNames()).toEqual([
      "Explore",
      "DataChange",
      "Events",
      "Graph",
      "History",
      "AI/MCP",
      "Performance",
      "Session Info",
      "Discovery",
    ]);
    const discovery = screen.getByRole("tab", { name: "Discovery" });
    expect(discovery.id).toBe("xq-tool-tab-discovery");
    expect(discovery.getAttribute("aria-controls")).toBe("xq-tool-pane-discovery");
    expect(discovery.getAttribute("aria-keyshortcuts")).toBe("Delete");
    expect(document.getElementById("xq-tool-pane-discovery")).not.toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Tools" }));
    const checked = [...screen.getByRole("menu").querySelectorAll('[data-checked="true"]')];
    expect(checked.map((item) => item.textContent)).toEqual(["Discovery", "Session Info"]);
  });

  it("keeps an open tool's contents across switches and unmounts it when closed", async () => {
    render(<Harness />);
    chooseTool("Discovery");
    await nextFrame();
    expect(document.activeElement?.id).toBe("xq-tool-tab-discovery");
    const input = screen.getByRole("textbox", { name: "discovery field" }) as HTMLInputElement;
    fireEvent.change(input, { target: { value: "opc.tcp://localhost:48888/retained" } });
    fireEvent.click(screen.getByRole("tab", { name: "Explore" }));
    expect(input.isConnected).toBe(true);
    fireEvent.click(screen.getByRole("tab", { name: "Discovery" }));
    expect(input.value).toBe("opc.tcp://localhost:48888/retained");

    fireEvent.click(screen.getByRole("button", { name: "Close Discovery" }));
    expect(input.isConnected).toBe(false);
    expect(selectedTab()!.textContent).toBe("Explore");
    await nextFrame();
    expect(document.activeElement).toBe(selectedTab());
  });

  it("makes the selected tab the list's one tab stop and moves the focus with the arrow keys, Home and End", () => {
    render(<Harness />);
    chooseTool("Discovery");
    fireEvent.click(screen.getByRole("tab", { name: "Events" }));
    const stops = () => tabs().filter((tab) => tab.tabIndex === 0).map((tab) => tab.textContent);
    expect(stops()).toEqual(["Events"]);
    const focused = () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent;
    act(() => screen.getByRole("tab", { name: "Events" }).focus());
    for (const [key, expected] of [
      ["ArrowRight", "Graph"],
      ["ArrowLeft", "Events"],
      ["End", "Discovery"],
      ["ArrowRight", "Explore"],
      ["ArrowLeft", "Discovery"],
      ["Home", "Explore"],
    ] as const) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(focused(), key).toBe(expected);
    }
    // Moving the focus selects nothing; leaving the list makes the selected tab the stop again.
    expect(selectedTab()!.textContent).toBe("Events");
    act(() => screen.getByRole("button", { name: "Tools" }).focus());
    expect(stops()).toEqual(["Events"]);
  });

  it("closes the active second of three tools with Delete and selects the first", () => {
    render(<Harness />);
    chooseTool("Discovery");
    chooseTool("Namespaces");
    chooseTool("Session Info");
    fireEvent.click(screen.getByRole("tab", { name: "Namespaces" }));
    fireEvent.keyDown(screen.getByRole("tab", { name: "Namespaces" }), { key: "Delete" });
    expect(tabNames().slice(7)).toEqual(["Discovery", "Session Info"]);
    expect(selectedTab()!.getAttribute("aria-label")).toBe("Discovery");
  });

  it.each([
    [false, "Open Simulation Server"],
    [true, "Simulation server is running"],
  ])("posts the detached windows' commands (simulation running %s)", (running, title) => {
    render(<Harness simulationRunning={running} />);
    fireEvent.click(screen.getByRole("button", { name: "Tools" }));
    const simulation = screen.getByRole("menuitem", { name: "Simulation Server" });
    expect(simulation.title).toBe(title);
    fireEvent.click(simulation);
    fireEvent.click(screen.getByRole("button", { name: "Tools" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Log History" }));
    expect(posted).toEqual(["open-simulation", "open-log"]);
  });

  it("covers the content while disconnected, except on the panes usable without a server", () => {
    render(<Harness />);
    const content = () => document.querySelector(".xq-content") as HTMLElement;
    const detail = () => document.querySelector("section.xq-detail-pane") as HTMLElement;
    expect(content().dataset.disconnected).toBe("true");
    expect(detail().hasAttribute("inert")).toBe(false); // Explore stays reachable under the overlay
    expect(document.querySelector(".xq-disconnected-overlay")).not.toBeNull();

    fireEvent.click(screen.getByRole("tab", { name: "Graph" }));
    expect(detail().hasAttribute("inert")).toBe(true);

    chooseTool("Discovery");
    expect(content().dataset.disconnected).toBeUndefined();
    expect(detail().hasAttribute("inert")).toBe(false);
    expect(document.querySelector(".xq-disconnected-overlay")).toBeNull();
    expect(screen.queryByRole("separator")).toBeNull(); // no tree beside a tool pane
    expect(content().style.gridTemplateColumns).toBe("minmax(0, 1fr)");
  });

  it("resizes the tree within its limits and resets it", () => {
    render(<Harness connected />);
    const splitter = screen.getByRole("separator", { name: "Resize Address Space pane" });
    const columns = () => (document.querySelector(".xq-content") as HTMLElement).style.gridTemplateColumns;
    expect(columns()).toBe("280px 8px minmax(0, 1fr)");
    fireEvent.keyDown(splitter, { key: "ArrowRight" });
    expect(columns()).toBe("288px 8px minmax(0, 1fr)");
    expect(splitter.getAttribute("aria-valuenow")).toBe("288");
    for (let i = 0; i < 40; i++) fireEvent.keyDown(splitter, { key: "ArrowLeft" });
    expect(columns()).toBe("160px 8px minmax(0, 1fr)");
    fireEvent.keyDown(splitter, { key: "Home" });
    expect(columns()).toBe("280px 8px minmax(0, 1fr)");
    fireEvent.keyDown(splitter, { key: "ArrowRight" });
    fireEvent.doubleClick(splitter);
    expect(columns()).toBe("280px 8px minmax(0, 1fr)");
  });

  // The strip measures itself after each of its renders, a forced layout of the whole page; a
  // connection coming up redraws the bar, the tree and the detail, which must not bring one.
  it("does not measure its tabs again when the connection, tree or detail change", async () => {
    const noTools: PaneBarProps["openToolPanes"] = [];
    const stable = { onPaneChange: vi.fn(), onToolOpen: vi.fn(), onToolClose: vi.fn(), onTreeResize: vi.fn(), onTreeReset: vi.fn(), onExportInformationModel: vi.fn() };
    const bar = (connected: boolean, label: string) => (
      <PaneBar
        activePane={explorePane}
        connected={connected}
        simulationRunning={false}
        tree={<div>{label} tree</div>}
        treeVisible
        treeWidth={280}
        detail={<div>{label} detail</div>}
        openToolPanes={noTools}
        {...stable}
      />
    );
    const measured = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect");
    try {
      const { rerender } = render(bar(false, "first"));
      await nextFrame();
      measured.mockClear();
      rerender(bar(true, "connected"));
      expect(screen.getByText("connected detail")).toBeDefined();
      expect(measured.mock.contexts.filter((element) => (element as HTMLElement).closest('[role="tablist"], .MuiTabs-root'))).toEqual([]);
      rerender(bar(true, "again"));
      expect(measured.mock.contexts.filter((element) => (element as HTMLElement).closest('[role="tablist"], .MuiTabs-root'))).toEqual([]);
    } finally {
      measured.mockRestore();
    }
  });
});

// The window's first frame draws the fixed tabs and the Tools button as plain controls under the
// same roving tab stop as the kit's.
describe("pane bar in the first frame", () => {
  const reached = () =>
    [...document.querySelectorAll<HTMLElement>(".xq-pane-bar button")].map((control) => [
      control.getAttribute("aria-label") ?? control.textContent,
      control.getAttribute("role"),
      control.getAttribute("aria-selected"),
      control.tabIndex,
    ]);

  it("offers the kit's tabs and moves between them with the keys and a click", async () => {
    render(<Harness />);
    await nextFrame();
    const kit = reached();
    cleanup();
    render(<Harness plain />);
    await nextFrame();
    expect(document.querySelector(".xq-pane-bar [class*='css-']")).toBeNull();
    expect(reached()).toEqual(kit);

    tabs()[0]!.focus();
    fireEvent.keyDown(tabs()[0]!, { key: "ArrowRight" });
    expect(document.activeElement).toBe(tabs()[1]);
    fireEvent.keyDown(tabs()[1]!, { key: "End" });
    expect(document.activeElement).toBe(tabs().at(-1));
    fireEvent.click(tabs()[2]!);
    expect(selectedTab()!.textContent).toBe("Events");
    fireEvent.keyDown(screen.getByRole("button", { name: "Tools" }), { key: "ArrowDown" });
    expect(screen.getByRole("menu")).toBeTruthy();
  });

  it("keeps the tab stop and the arrow keys when the kit's tabs replace the plain ones", async () => {
    const { rerender } = render(<Harness plain />);
    await nextFrame();
    rerender(<Harness plain={false} />);
    await nextFrame();
    expect(tabs().map((tab) => tab.tabIndex)).toEqual([0, -1, -1, -1, -1, -1, -1]);
    tabs()[0]!.focus();
    fireEvent.keyDown(tabs()[0]!, { key: "ArrowRight" });
    expect(document.activeElement).toBe(tabs()[1]);
  });
});
