import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import {
  acceptApplicationSettings,
  defaultApplicationSettings,
} from "../settings/application-settings";
import { TorvanRoot } from "./TorvanRoot";

afterEach(cleanup);

describe("TorvanRoot", () => {
  it("follows the appearance of the application settings", () => {
    render(<TorvanRoot>content</TorvanRoot>);
    expect(document.documentElement.dataset.xqColorTheme).toBe("light");
    act(() => acceptApplicationSettings({ ...defaultApplicationSettings(), appearance: "dark" }));
    expect(document.documentElement.dataset.xqColorTheme).toBe("dark");
    expect(document.documentElement.style.getPropertyValue("--xq-window-bg")).toBe("#1d1e1f");
    act(() => acceptApplicationSettings({ ...defaultApplicationSettings(), appearance: "light" }));
    expect(document.documentElement.dataset.xqColorTheme).toBe("light");
  });
});
