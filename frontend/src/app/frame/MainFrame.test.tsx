import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MainFrame } from "./MainFrame";
import type { PaneBarProps } from "./PaneBar";
import type { TitleBarProps } from "./TitleBar";
import { defaultConnectionSecurity } from "../../shared/connection-security";

afterEach(cleanup);

const titleBar: TitleBarProps = {
  busy: false,
  connectionActivity: undefined,
  canGoBack: false,
  canGoForward: false,
  connectionState: "disconnected",
  connectionProfiles: [],
  connectionSecurity: defaultConnectionSecurity(),
  location: "opc.tcp://localhost:4840#",
  appearance: "system",
  selectedProfileId: "",
  onBack: vi.fn(),
  onForward: vi.fn(),
  onLocationCancel: vi.fn(),
  onLocationChange: vi.fn(),
  onLocationCommit: vi.fn(),
  onProfileSelect: vi.fn(),
  onReload: vi.fn(),
  onConnectionSettings: vi.fn(),
  onShowSettings: vi.fn(),
  onAppearanceChange: vi.fn(),
  onToggleConnection: vi.fn(),
};

const panes: PaneBarProps = {
  activePane: "node",
  connected: false,
  simulationRunning: false,
  tree: null,
  treeVisible: true,
  treeWidth: 240,
  detail: null,
  openToolPanes: [],
  onPaneChange: vi.fn(),
  onToolOpen: vi.fn(),
  onToolClose: vi.fn(),
  onTreeResize: vi.fn(),
  onTreeReset: vi.fn(),
  onExportInformationModel: vi.fn(),
};

const frame = () => document.querySelector<HTMLElement>("[data-xq-workbench]")!;

describe("main frame", () => {
  it("draws plain controls first, then the kit's, keeping the focused button and the typed location", async () => {
    render(<MainFrame titleBar={titleBar} panes={panes} />);
    expect(frame().hasAttribute("data-xq-plain-chrome")).toBe(true);
    const plainButton = screen.getByRole("button", { name: "Connection" });
    const field = screen.getByRole("textbox", { name: "OPC UA location" });
    plainButton.focus();

    await waitFor(() => expect(frame().hasAttribute("data-xq-plain-chrome")).toBe(false));
    const kitButton = screen.getByRole("button", { name: "Connection" });
    expect(kitButton).not.toBe(plainButton);
    expect(kitButton.className).toMatch(/css-/);
    await waitFor(() => expect(document.activeElement).toBe(kitButton));
    // The field the user may be typing in is the same element throughout.
    expect(screen.getByRole("textbox", { name: "OPC UA location" })).toBe(field);
  });

  it("keeps the plain button a menu was opened from until the menu closes", async () => {
    render(<MainFrame titleBar={titleBar} panes={panes} />);
    fireEvent.click(screen.getByRole("button", { name: "Tools" }));
    expect(await screen.findByRole("menu")).toBeTruthy();
    // Long past the idle moment the swap would otherwise take.
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(frame().hasAttribute("data-xq-plain-chrome")).toBe(true);
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });
    await waitFor(() => expect(frame().hasAttribute("data-xq-plain-chrome")).toBe(false));
  });
});
