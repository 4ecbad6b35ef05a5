import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { applicationTokens } from "../shared/theme";
import { TorvanRoot } from "./TorvanRoot";

afterEach(cleanup);

// The page creates its dark-scheme query once, so this file installs the desktop's preference
// before anything renders.
const listeners = new Set<() => void>();
const darkScheme = {
  matches: false,
  addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
  removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
};
vi.stubGlobal("matchMedia", () => darkScheme);

function setDesktopDark(dark: boolean) {
  darkScheme.matches = dark;
  for (const listener of [...listeners]) listener();
}

describe("TorvanRoot with the system appearance", () => {
  it("follows the desktop's dark preference without a reload", () => {
    render(<TorvanRoot>content</TorvanRoot>);
    const root = document.documentElement;
    expect(root.dataset.xqColorTheme).toBe("light");
    act(() => setDesktopDark(true));
    expect(root.dataset.xqColorTheme).toBe("dark");
    expect(root.style.colorScheme).toBe("dark");
    expect(root.style.getPropertyValue("--xq-window-bg")).toBe(applicationTokens("dark").surface);
    act(() => setDesktopDark(false));
    expect(root.dataset.xqColorTheme).toBe("light");
    expect(root.style.getPropertyValue("--xq-window-bg")).toBe(applicationTokens("light").surface);
  });
});
