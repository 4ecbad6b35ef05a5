import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TitleBar, type TitleBarProps } from "./TitleBar";
import { defaultConnectionSecurity } from "../../shared/connection-security";

let posted: string[];

function setGlobal(name: string, value: unknown) {
  Object.defineProperty(window, name, { value, configurable: true, writable: true });
}

beforeEach(() => {
  posted = [];
  setGlobal("xqWindow", { postMessage: (message: string) => posted.push(message) });
  setGlobal("xqPlatform", "linux");
});

afterEach(() => {
  cleanup();
  setGlobal("xqPlatform", undefined);
  setGlobal("xqUpdateRelease", undefined);
});

function props(overrides: Partial<TitleBarProps> = {}): TitleBarProps {
  return {
    busy: false,
    connectionActivity: undefined,
    canGoBack: false,
    canGoForward: true,
    connectionState: "disconnected",
    connectionProfiles: [
      { id: "a", name: "Plant", endpointUrl: "opc.tcp://plant:4840" },
      { id: "b", endpointUrl: "opc.tcp://lab:4840" },
    ],
    connectionSecurity: {
      ...defaultConnectionSecurity(),
      securityPolicyUri: "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
      userIdentityType: "username",
      username: "",
    },
    location: "opc.tcp://plant:4840#",
    appearance: "system",
    selectedProfileId: "b",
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
    ...overrides,
  };
}

const header = () => document.querySelector("header.xq-titlebar") as HTMLElement;
const field = () => screen.getByRole("textbox", { name: "OPC UA location" }) as HTMLInputElement;

describe("title bar", () => {
  it("moves the window from empty space only, and maximises on a double click", () => {
    render(<TitleBar {...props()} />);
    fireEvent.mouseDown(field(), { button: 0, detail: 1, screenX: 5, screenY: 5 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "Close window" }), { button: 0, detail: 1 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "Application menu" }), { button: 0, detail: 2 });
    expect(posted).toEqual([]);

    fireEvent.mouseDown(header(), { button: 0, detail: 1, screenX: 100.4, screenY: 12.6 });
    const second = fireEvent.mouseDown(header(), { button: 0, detail: 2, screenX: 100, screenY: 13 });
    fireEvent.mouseDown(header(), { button: 1, detail: 1 });
    expect(posted).toEqual(["drag-start:100:13", "toggle-maximize"]);
    expect(second).toBe(false); // the double click's default action is prevented
  });

  it.each([
    ["Minimize window", "minimize"],
    ["Maximize or restore window", "toggle-maximize"],
    ["Close window", "close"],
  ])("%s posts %s", (name, message) => {
    render(<TitleBar {...props()} />);
    fireEvent.click(screen.getByRole("button", { name }));
    expect(posted).toEqual([message]);
  });

  it("opens one window per Ctrl+N press, and leaves the key to macOS there", () => {
    const { unmount } = render(<TitleBar {...props()} />);
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    fireEvent.keyDown(window, { key: "n", ctrlKey: true, repeat: true });
    const shifted = fireEvent.keyDown(window, { key: "N", ctrlKey: true, shiftKey: true });
    expect(posted).toEqual(["new-window"]);
    expect(shifted).toBe(true);
    unmount();

    setGlobal("xqPlatform", "macos");
    render(<TitleBar {...props()} />);
    expect(fireEvent.keyDown(window, { key: "n", ctrlKey: true })).toBe(true);
    expect(posted).toEqual(["new-window"]);
    expect(header().dataset.macos).toBe("true");
    expect(screen.queryByRole("button", { name: "Close window" })).toBeNull();
  });

  it("edits, cancels and commits the location while idle", () => {
    const p = props();
    render(<TitleBar {...p} />);
    fireEvent.change(field(), { target: { value: "opc.tcp://other:4840#" } });
    expect(p.onLocationChange).toHaveBeenCalledWith("opc.tcp://other:4840#");
    expect(fireEvent.keyDown(field(), { key: "Escape" })).toBe(false);
    expect(p.onLocationCancel).toHaveBeenCalledTimes(1);
    fireEvent.submit(field().form!);
    expect(p.onLocationCommit).toHaveBeenCalledWith("opc.tcp://plant:4840#");
    expect(field().getAttribute("spellcheck")).toBe("false");
    expect(field().hasAttribute("data-xq-location")).toBe(true);
  });

  it("locks the location and recent connections while connecting", () => {
    const p = props({ connectionState: "connecting" });
    render(<TitleBar {...p} />);
    expect(field().readOnly).toBe(true);
    fireEvent.change(field(), { target: { value: "x" } });
    fireEvent.keyDown(field(), { key: "Escape" });
    fireEvent.submit(field().form!);
    expect(p.onLocationChange).not.toHaveBeenCalled();
    expect(p.onLocationCancel).not.toHaveBeenCalled();
    expect(p.onLocationCommit).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Recent connections" })).toHaveProperty("disabled", true);
    const button = screen.getByRole("button", { name: /^Cancel/ });
    expect(button).toHaveProperty("title", "Connecting — click to cancel.");
    fireEvent.click(button);
    expect(p.onToggleConnection).toHaveBeenCalledTimes(1);
  });

  // A lost connection is retried for as long as the server is away, often with nobody at the
  // window: a spinner that also grows and shrinks its arc repaints every frame, which kept a
  // third of a core busy while it waited; turning alone it costs a tenth of that.
  it.each([
    ["connecting", props({ connectionState: "connecting" })],
    ["retrying", props({ connectionState: "reconnecting" })],
  ])("turns the spinner without reshaping it while %s", (_state, barProps) => {
    render(<TitleBar {...barProps} />);
    const spinner = header().querySelector(".xq-connection-button .MuiCircularProgress-root");
    expect(spinner).not.toBeNull();
    expect(spinner!.querySelector("circle")!.getAttribute("class")).toMatch(/MuiCircularProgress-circleDisableShrink/);
  });

  it("shows the security summary and picks a recent connection", () => {
    const p = props();
    render(<TitleBar {...p} />);
    const adornment = document.querySelector(".xq-location-summary")!;
    expect(adornment.textContent).toBe("#Basic256Sha256 / Username");
    expect(screen.getByRole("button", { name: "Back" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Forward" })).toHaveProperty("disabled", false);
    expect(screen.getByRole("button", { name: "Reload address space" })).toHaveProperty("disabled", true);

    fireEvent.click(screen.getByRole("button", { name: "Recent connections" }));
    const items = screen.getAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["Plant — opc.tcp://plant:4840", "opc.tcp://lab:4840"]);
    expect(items.map((item) => item.title)).toEqual(["opc.tcp://plant:4840", "opc.tcp://lab:4840"]);
    expect(items[1]!.querySelector("svg")).not.toBeNull(); // the check mark of the selected profile
    expect(items[0]!.querySelector("svg")).toBeNull();
    fireEvent.click(items[0]!);
    expect(p.onProfileSelect).toHaveBeenCalledWith(p.connectionProfiles[0]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("disables recent connections without profiles and Connection while busy", () => {
    render(<TitleBar {...props({ connectionProfiles: [], busy: true })} />);
    expect(screen.getByRole("button", { name: "Recent connections" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Connection" })).toHaveProperty("disabled", true);
  });

  it("runs the application menu's entries", () => {
    const p = props({ appearance: "light" });
    render(<TitleBar {...p} />);
    const open = () => fireEvent.click(screen.getByRole("button", { name: "Application menu" }));

    open();
    const menu = screen.getByRole("menu");
    expect([...menu.querySelectorAll('[role="menuitem"]')].map((item) => item.textContent)).toEqual([
      "New Window",
      "Settings",
      "System Default",
      "Light",
      "Dark",
      "About xq\\Torvan",
    ]);
    const checked = [...menu.querySelectorAll('[role="menuitem"]')].filter((item) => item.querySelector("svg"));
    expect(checked.map((item) => item.textContent)).toEqual(["Light"]);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Dark" }));
    expect(p.onAppearanceChange).toHaveBeenCalledWith("dark");

    open();
    fireEvent.click(screen.getByRole("menuitem", { name: "Settings" }));
    expect(p.onShowSettings).toHaveBeenCalledTimes(1);

    open();
    fireEvent.click(screen.getByRole("menuitem", { name: "New Window" }));
    open();
    fireEvent.click(screen.getByRole("menuitem", { name: "About xq\\Torvan" }));
    expect(posted).toEqual(["new-window", "about"]);
  });

  it("offers a relayed release and ignores an invalid one", () => {
    render(<TitleBar {...props()} />);
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    act(() => {
      setGlobal("xqUpdateRelease", { schemaVersion: 1, version: "9.0.0", downloadUrl: "ftp://bad" });
      window.dispatchEvent(new Event("xq-update-available"));
    });
    fireEvent.click(screen.getByRole("button", { name: "Application menu" }));
    expect(screen.queryByRole("menuitem", { name: /^Download/ })).toBeNull();
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });

    act(() => {
      setGlobal("xqUpdateRelease", { schemaVersion: 1, version: "9.0.0", downloadUrl: "https://example.test/9" });
      window.dispatchEvent(new Event("xq-update-available"));
    });
    fireEvent.click(screen.getByRole("button", { name: "Application menu" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Download xq\\Torvan 9.0.0" }));
    expect(open).toHaveBeenCalledWith("https://example.test/9", "_blank", "noopener,noreferrer");
    open.mockRestore();
  });
});

// The window's first frame draws the bar with plain controls; everything a user reaches of them
// is the kit's: names, states, tab stops and what a press does.
describe("title bar in the first frame", () => {
  const controls = () =>
    [...header().querySelectorAll<HTMLElement>("button, input")].map((control) => ({
      name: control.getAttribute("aria-label") ?? control.textContent,
      disabled: (control as HTMLButtonElement).disabled,
      tabIndex: control.tabIndex,
      title: control.getAttribute("title"),
      popup: control.getAttribute("aria-haspopup"),
    }));

  it.each([
    ["disconnected", props()],
    ["connected", props({ connectionState: "connected", canGoBack: true, connectionProfiles: [] })],
    ["busy", props({ busy: true, connectionState: "connecting" })],
  ])("offers the kit's controls while %s", (_state, barProps) => {
    render(<TitleBar {...barProps} />);
    const kit = controls();
    cleanup();
    render(<TitleBar {...barProps} plain />);
    // Only the spinner of a pending connection is the kit's own drawing.
    expect(header().querySelector("[class*='css-']:not(.xq-connection-button, .xq-connection-button *)")).toBeNull();
    expect(controls()).toEqual(kit);
  });

  it("runs each press as the kit's controls do", () => {
    const bar = props({ canGoBack: true });
    render(<TitleBar {...bar} plain />);
    for (const name of ["Back", "Forward", "Close window", "Connection"]) fireEvent.click(screen.getByRole("button", { name }));
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    expect([bar.onBack, bar.onForward, bar.onConnectionSettings, bar.onToggleConnection].map((handler) => vi.mocked(handler).mock.calls.length)).toEqual([1, 1, 1, 1]);
    expect(posted).toEqual(["close"]);
    fireEvent.click(screen.getByRole("button", { name: "Recent connections" }));
    expect(screen.getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["Plant — opc.tcp://plant:4840", "opc.tcp://lab:4840"]);
  });
});
