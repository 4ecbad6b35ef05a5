import { act, render, renderHook } from "@testing-library/react";
import Button from "@mui/material/Button";
import { DataGrid } from "@mui/x-data-grid";
import CssBaseline from "@mui/material/CssBaseline";
import Dialog from "@mui/material/Dialog";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Popover from "@mui/material/Popover";
import { afterEach, describe, expect, it, vi } from "vitest";
import { applicationTokens } from "./application-tokens";
import { effectiveColorMode, useTorvanTheme } from "./appearance-mode";
import { gridHeaderHeight, gridRowHeight } from "../components/grid-density";
import { createTorvanTheme, firstStartTheme, ThemeProvider, torvanTheme } from "./theme";
import { torvanVisualTokens } from "./torvan-visual-tokens";
import { contrastRatio as contrast } from "./contrast-ratio.test-support";

type Style = Record<string, unknown>;

function baseline(mode: "light" | "dark"): Record<string, Style> {
  return createTorvanTheme(mode).components!.MuiCssBaseline!.styleOverrides as Record<string, Style>;
}

describe("theme of a mode", () => {
  it.each(["light", "dark"] as const)("draws the %s palette only from that mode's tokens, with readable text", (mode) => {
    const t = applicationTokens(mode);
    const own = new Set(Object.values(t));
    const { palette, xq } = createTorvanTheme(mode);
    const grid = (palette as unknown as { DataGrid: Record<string, string> }).DataGrid;
    const used = {
      primary: palette.primary.main,
      secondary: palette.secondary.main,
      info: palette.info.main,
      error: palette.error.main,
      success: palette.success.main,
      warning: palette.warning.main,
      background: palette.background.default,
      paper: palette.background.paper,
      text: palette.text.primary,
      secondaryText: palette.text.secondary,
      disabledText: palette.text.disabled,
      divider: palette.divider,
      hover: palette.action.hover,
      selected: palette.action.selected,
      ...Object.fromEntries(Object.entries(grid).map(([key, value]) => ["grid " + key, value])),
      ...Object.fromEntries(Object.entries(xq).map(([key, value]) => ["xq " + key, value])),
    };
    expect(palette.mode).toBe(mode);
    // A colour written into the theme by hand, or taken from the other mode, shows up here.
    expect(Object.entries(used).filter(([, colour]) => !own.has(colour))).toEqual([]);
    expect([used.text, used.background]).toEqual([t.text, t.surface]);
    for (const background of [used.background, used.paper, grid.headerBg!, used.selected]) {
      expect(contrast(used.text, background)).toBeGreaterThanOrEqual(4.5);
    }
  });

  it("uses the UI font, 13 px text, spacing 4 and radius 5, and keeps button case", () => {
    const theme = createTorvanTheme("light");
    expect(theme.typography.fontFamily).toBe("var(--xq-font-ui)");
    expect(theme.typography.fontSize).toBe(13);
    expect([theme.typography.fontWeightRegular, theme.typography.fontWeightMedium, theme.typography.fontWeightBold]).toEqual([400, 500, 700]);
    expect(theme.typography.body1).toMatchObject({ fontSize: 13, lineHeight: 1.4, letterSpacing: "normal" });
    expect(theme.typography.body2).toMatchObject({ fontSize: 12.5 });
    expect(theme.typography.caption).toMatchObject({ fontSize: 11.5 });
    expect(theme.typography.button).toMatchObject({ textTransform: "none" });
    expect(theme.typography.h1.fontFeatureSettings).toContain("'ss07' 1");
    expect(theme.spacing(1)).toContain("4px");
    expect(theme.shape.borderRadius).toBe(5);
  });

  it.each(["light", "dark"] as const)("writes every custom property of %s and the 28 px row height on html", (mode) => {
    const styles = baseline(mode);
    expect(styles.html).toEqual({ height: "100%", "--xq-grid-row-height": "28px", ...torvanVisualTokens(mode) });
    expect(styles[":root"]).toMatchObject({ colorScheme: mode, "--xq-font-weight-bold": "700" });
    expect(styles[".xq-error-text"]).toEqual({
      color: applicationTokens(mode).text,
      borderLeft: `3px solid ${applicationTokens(mode).danger}`,
      paddingLeft: 4,
    });
  });

  it("makes every data grid compact with 28 px rows, 32 px headers, no footer and no filter evaluation", () => {
    const grid = createTorvanTheme("light").components!.MuiDataGrid!.defaultProps!;
    expect(grid).toMatchObject({
      density: "compact",
      rowHeight: gridRowHeight,
      columnHeaderHeight: gridHeaderHeight,
      hideFooter: true,
      disableEval: true,
      disableRowSelectionOnClick: false,
    });
    expect([gridRowHeight * 0.7, gridHeaderHeight * 0.7].map(Math.round)).toEqual([28, 32]);
    expect(grid.slots?.columnResizeIcon).toBeTypeOf("function");
  });

  it("gives the same colours when built twice and builds the page theme once per mode", () => {
    // Functions (contrast helpers) differ by identity; the colours are what must agree.
    const colours = () => JSON.stringify(createTorvanTheme("dark").palette);
    expect(colours()).toBe(colours());
    expect(torvanTheme("dark")).toBe(torvanTheme("dark"));
    expect(torvanTheme("light")).not.toBe(torvanTheme("dark"));
  });

  it("enlarges type and dialogs for the first start without losing the mode's colours", () => {
    const base = createTorvanTheme("dark");
    const large = firstStartTheme(base);
    expect(large.palette.background.default).toBe(base.palette.background.default);
    expect(large.typography.body1).toMatchObject({ fontSize: 16, lineHeight: 1.5 });
    expect(large.typography.subtitle1).toMatchObject({ fontSize: 18, fontWeight: 600 });
    expect(large.components!.MuiButton!.defaultProps).toMatchObject({ size: "medium", disableElevation: true });
    expect(large.components!.MuiDialog!.styleOverrides).toMatchObject({
      paper: { borderRadius: 16, maxWidth: 640, boxShadow: applicationTokens("dark").modalShadow },
    });
    expect(base.typography.body1).toMatchObject({ fontSize: 13 });
  });

  it("renders MUI components under the theme and emits the custom properties", () => {
    const { getByRole } = render(
      <ThemeProvider theme={createTorvanTheme("light")}>
        <CssBaseline />
        <Button>Apply</Button>
      </ThemeProvider>,
    );
    expect(getByRole("button", { name: "Apply" }).className).toContain("MuiButton-sizeSmall");
    const css = [...document.querySelectorAll("style")].map((style) => style.textContent).join("\n");
    expect(css).toContain("--xq-scrollbar-thumb:#545556");
  });
});

it("lets a plain data grid pick up the defaults: header drawn, no footer", () => {
  const { container, getByRole } = render(
    <ThemeProvider theme={createTorvanTheme("dark")}>
      <div style={{ width: 400, height: 200 }}>
        <DataGrid columns={[{ field: "name", headerName: "Name" }]} rows={[{ id: 1, name: "Pump" }]} />
      </div>
    </ThemeProvider>,
  );
  expect(getByRole("columnheader", { name: "Name" })).toBeTruthy();
  expect(container.querySelector(".MuiDataGrid-footerContainer")).toBeNull();
  expect(container.querySelector(".MuiDataGrid-root--densityCompact")).not.toBeNull();
});

describe("effective colour mode", () => {
  it.each([
    ["dark", false, "dark"],
    ["dark", true, "dark"],
    ["light", true, "light"],
    ["light", false, "light"],
    ["system", true, "dark"],
    ["system", false, "light"],
    ["Dark", true, "light"],
  ] as const)("preference %s with system dark %s is %s", (appearance, systemDark, mode) => {
    expect(effectiveColorMode(appearance, systemDark)).toBe(mode);
  });
});

describe("useTorvanTheme", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("follows the desktop's dark preference without a reload while the preference is system", async () => {
    const listeners = new Set<() => void>();
    const query = {
      matches: false,
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    };
    vi.stubGlobal("matchMedia", vi.fn(() => query));
    // The query is created once per page; a fresh module instance picks up the stub.
    vi.resetModules();
    const { useTorvanTheme: freshHook } = await import("./appearance-mode");
    const root = document.documentElement;

    const { result, rerender } = renderHook(({ appearance }) => freshHook(appearance), {
      initialProps: { appearance: "system" },
    });
    expect(result.current.mode).toBe("light");
    expect(root.dataset.xqColorTheme).toBe("light");
    expect(root.style.getPropertyValue("--xq-window-bg")).toBe("#ffffff");

    act(() => {
      query.matches = true;
      listeners.forEach((listener) => listener());
    });
    expect(result.current.mode).toBe("dark");
    expect(root.dataset.xqColorTheme).toBe("dark");
    expect(root.style.colorScheme).toBe("dark");
    expect(root.style.getPropertyValue("--xq-window-bg")).toBe("#1d1e1f");

    rerender({ appearance: "light" });
    expect(root.dataset.xqColorTheme).toBe("light");
    expect(result.current.theme.palette.mode).toBe("light");
  });

  it("works where the page has no media queries", () => {
    vi.stubGlobal("matchMedia", undefined);
    const { result } = renderHook(() => useTorvanTheme("dark"));
    expect(result.current.mode).toBe("dark");
  });
});

describe("overlays", () => {
  // The page never scrolls; a scroll lock would only restyle the body, and with it the whole
  // page, as each overlay opens and as it closes.
  it.each([
    ["a dialog", () => <Dialog open>content</Dialog>],
    ["a menu", () => <Menu open anchorEl={document.body}><MenuItem>entry</MenuItem></Menu>],
    ["a popover", () => <Popover open anchorEl={document.body}>content</Popover>],
  ])("leaves the body's style alone while %s is open", (_name, overlay) => {
    const { unmount } = render(<ThemeProvider theme={createTorvanTheme("light")}>{overlay()}</ThemeProvider>);
    expect(document.body.getAttribute("style") ?? "").toBe("");
    unmount();
  });
});
