// The MUI theme of a mode, built only from the design tokens. Components never name a colour or
// a size of their own; what they need is here or in the document custom properties.
import type {} from "@mui/x-data-grid/themeAugmentation";
import { createTheme, type Theme, type ThemeOptions } from "@mui/material/styles";
import { applicationTokens, fontTokens, namedColors, type ColorMode } from "./application-tokens";
import { gridDensity, gridHeaderHeight, gridRowHeight } from "../components/grid-density";
import { TableResizeIcon, tableHeaderAppearance } from "../components/table-appearance";
import { torvanVisualTokens } from "./torvan-visual-tokens";

export { ThemeProvider } from "@mui/material/styles";
export type { Theme } from "@mui/material/styles";

export interface TorvanThemeColors {
  steel: string;
  teal: string;
  navigation: string;
}

declare module "@mui/material/styles" {
  interface Theme {
    xq: TorvanThemeColors;
  }
  interface ThemeOptions {
    xq?: TorvanThemeColors;
  }
}

type Style = Record<string, unknown>;

const typographyVariants = [
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "subtitle1",
  "subtitle2",
  "body1",
  "body2",
  "button",
  "caption",
  "overline",
] as const;

const keyboardFocusTargets = [
  "button",
  "input",
  "select",
  "textarea",
  "summary",
  '[role="treeitem"]',
  '[role="separator"]',
]
  .map((selector) => `${selector}:focus-visible`)
  .join(", ");

function themeOptions(mode: ColorMode): ThemeOptions {
  const t = applicationTokens(mode);
  const white = namedColors.white;
  const table = tableHeaderAppearance(t.text, t.raised);

  const focusRing: Style = { outline: `2px solid ${t.text}`, outlineOffset: 2 };

  // Rows paint `--xq-row-background`, so banding only swaps that property and hover and
  // selection still win over it; panes may supply their own hover/selected colours.
  const rowStyle: Style = {
    "--xq-row-background": t.surface,
    backgroundColor: "var(--xq-row-background)",
    "@media (hover: hover)": {
      "&:hover:not(.Mui-selected)": { backgroundColor: `var(--xq-row-hover, ${t.hover})` },
    },
    "&.Mui-selected, &.Mui-selected:hover": {
      backgroundColor: `var(--xq-row-selected, ${t.selected})`,
    },
  };

  const compactControls: Style = {
    "& .MuiIconButton-root, & .MuiCheckbox-root": { width: 24, height: 24, padding: 2 },
    "& .MuiButton-root": { height: 24, paddingTop: 0, paddingBottom: 0 },
  };

  const typography: Record<string, unknown> = {
    fontFamily: fontTokens.ui,
    fontSize: 13,
    fontWeightRegular: 400,
    fontWeightMedium: 500,
    fontWeightBold: 700,
  };
  for (const variant of typographyVariants) {
    typography[variant] = { letterSpacing: "normal", fontFeatureSettings: fontTokens.uiFeatures };
  }
  Object.assign(typography.body1 as Style, { fontSize: 13, lineHeight: 1.4 });
  Object.assign(typography.body2 as Style, { fontSize: 12.5 });
  Object.assign(typography.caption as Style, { fontSize: 11.5 });
  Object.assign(typography.button as Style, { textTransform: "none" });

  return {
    palette: {
      mode,
      primary: { main: t.text },
      secondary: { main: t.accent },
      info: { main: t.accent },
      error: { main: t.danger, contrastText: white },
      success: { main: t.success, contrastText: white },
      warning: { main: t.warning, contrastText: t.text },
      background: { default: t.surface, paper: t.surface },
      text: { primary: t.text, secondary: t.muted, disabled: t.disabled },
      divider: t.divider,
      action: {
        active: t.text,
        hover: t.hover,
        selected: t.selected,
        focus: t.hover,
        disabled: t.disabled,
      },
      DataGrid: { bg: t.surface, headerBg: t.raised, pinnedBg: t.surface },
    },
    typography: typography as ThemeOptions["typography"],
    spacing: 4,
    shape: { borderRadius: 5 },
    xq: { steel: t.text, teal: t.accent, navigation: t.chrome },
    components: {
      MuiCssBaseline: {
        styleOverrides: {
          ":root": {
            colorScheme: mode,
            "--xq-font-weight-regular": "400",
            "--xq-font-weight-medium": "500",
            "--xq-font-weight-bold": "700",
          },
          html: { height: "100%", "--xq-grid-row-height": "28px", ...torvanVisualTokens(mode) },
          body: {
            height: "100%",
            margin: 0,
            overflow: "hidden",
            fontFeatureSettings: fontTokens.uiFeatures,
            fontOpticalSizing: "auto",
            fontSynthesis: "none",
          },
          "#app": { height: "100%" },
          ".xq-error-text": { color: t.text, borderLeft: `3px solid ${t.danger}`, paddingLeft: 4 },
          [keyboardFocusTargets]: focusRing,
          ".xq-table-column-resizer": table.separator,
        },
      },
      MuiButtonBase: {
        styleOverrides: { root: { "&.Mui-focusVisible": focusRing } },
      },
      MuiButton: {
        defaultProps: { size: "small", disableElevation: true },
        styleOverrides: {
          root: {
            color: t.text,
            borderRadius: 5,
            "&.MuiButton-contained": {
              backgroundColor: t.raised,
              color: t.text,
              border: `1px solid ${t.divider}`,
              "&:hover": { backgroundColor: t.hover },
            },
            "&.MuiButton-contained.MuiButton-colorError": {
              backgroundColor: t.danger,
              color: white,
              borderColor: t.danger,
              "&:hover": { backgroundColor: t.danger },
            },
            "&.MuiButton-contained.MuiButton-colorSuccess": {
              backgroundColor: t.success,
              color: white,
              borderColor: t.success,
              "&:hover": { backgroundColor: t.success },
            },
            "&.MuiButton-contained.MuiButton-colorWarning": {
              backgroundColor: t.raised,
              borderColor: t.warning,
            },
            "&.MuiButton-outlined": {
              backgroundColor: t.raised,
              borderColor: t.divider,
              "&:hover": { backgroundColor: t.hover },
            },
            "&.MuiButton-outlined.MuiButton-colorError": { borderColor: t.danger },
            "&.MuiButton-outlined.MuiButton-colorWarning": { borderColor: t.warning },
            // The variant rules above outrank MUI's own disabled rule; restore it.
            "&.Mui-disabled": { color: t.disabled },
          },
        },
      },
      MuiIconButton: {
        defaultProps: { size: "small" },
        styleOverrides: { root: { color: t.text } },
      },
      MuiTextField: { defaultProps: { size: "small" } },
      MuiOutlinedInput: {
        styleOverrides: {
          root: {
            backgroundColor: t.input,
            "& .MuiOutlinedInput-notchedOutline": { borderColor: t.divider },
            "&.Mui-focused .MuiOutlinedInput-notchedOutline": { borderColor: t.text },
            "&.Mui-error .MuiOutlinedInput-notchedOutline": { borderColor: t.danger },
          },
        },
      },
      MuiInputBase: {
        styleOverrides: { input: { "&::placeholder": { color: t.muted, opacity: 1 } } },
      },
      MuiFormLabel: {
        styleOverrides: { root: { color: t.muted, "&.Mui-error": { color: t.text } } },
      },
      MuiFormHelperText: {
        styleOverrides: {
          root: {
            "&.Mui-error": { color: t.text, borderLeft: `2px solid ${t.danger}`, paddingLeft: 4 },
          },
        },
      },
      MuiTabs: {
        styleOverrides: { indicator: { height: 3, backgroundColor: t.accent } },
      },
      MuiTab: {
        styleOverrides: {
          root: { color: t.inactiveTab, opacity: 1, "&.Mui-selected": { color: t.text } },
        },
      },
      MuiMenuItem: {
        styleOverrides: {
          root: {
            color: t.text,
            // An entry spans its menu, whose paper clips what lies outside it: the ring is drawn
            // inside the entry, or only its top and bottom edges would show, as bars.
            "&.Mui-focusVisible": { outlineOffset: -2 },
            "&.Mui-selected, &.Mui-selected:hover": {
              backgroundColor: `var(--xq-row-selected, ${t.selected})`,
            },
          },
        },
      },
      MuiListItemIcon: { styleOverrides: { root: { color: "inherit" } } },
      MuiPaper: { styleOverrides: { root: { backgroundImage: "none" } } },
      // The page never scrolls (its body clips), and locking it for a dialog, menu or popover
      // restyles the body, which makes the whole page's style be worked out anew as each opens
      // and as it closes.
      MuiModal: { defaultProps: { disableScrollLock: true } },
      MuiDialog: {
        defaultProps: { fullWidth: true },
        styleOverrides: {
          paper: {
            backgroundColor: t.surface,
            border: `1px solid ${t.divider}`,
            borderRadius: 6,
            boxShadow: t.modalShadow,
          },
        },
      },
      MuiBackdrop: {
        styleOverrides: {
          root: {
            backgroundColor: "rgb(18 19 20 / 50%)",
            "&.MuiBackdrop-invisible": { backgroundColor: "transparent" },
          },
        },
      },
      MuiDialogTitle: { styleOverrides: { root: { borderBottom: `1px solid ${t.divider}` } } },
      MuiDialogActions: { styleOverrides: { root: { borderTop: `1px solid ${t.divider}` } } },
      MuiDialogContent: {
        styleOverrides: {
          // MUI drops the top padding after a title; the title's divider needs it back.
          root: { padding: 16, ".MuiDialogTitle-root + &": { paddingTop: 16 } },
        },
      },
      MuiPopover: {
        defaultProps: { disableScrollLock: true },
        styleOverrides: {
          paper: {
            backgroundColor: t.surface,
            border: `1px solid ${t.divider}`,
            borderRadius: 6,
            boxShadow: t.floatingShadow,
          },
        },
      },
      // The platform's delay before every tooltip, also when moving from one to the next, and gone
      // as soon as the pointer leaves what it belongs to.
      MuiTooltip: { defaultProps: { arrow: true, enterDelay: 500, enterNextDelay: 500, disableInteractive: true } },
      MuiAlert: {
        styleOverrides: {
          root: {
            color: t.text,
            backgroundColor: t.surface,
            border: `1px solid ${t.divider}`,
            "&.MuiAlert-colorError": { borderColor: t.danger },
            "&.MuiAlert-colorSuccess": { borderColor: t.success },
            "&.MuiAlert-colorWarning": { borderColor: t.warning },
            "&.MuiAlert-filled.MuiAlert-colorError": { color: white, backgroundColor: t.danger },
            "&.MuiAlert-filled.MuiAlert-colorSuccess": { color: white, backgroundColor: t.success },
          },
        },
      },
      MuiDataGrid: {
        defaultProps: {
          slots: { columnResizeIcon: TableResizeIcon },
          disableRowSelectionOnClick: false,
          disableEval: true,
          density: gridDensity,
          rowHeight: gridRowHeight,
          columnHeaderHeight: gridHeaderHeight,
          hideFooter: true,
        },
        styleOverrides: {
          root: {
            "--DataGrid-rowBorderColor": t.divider,
            border: 0,
            borderRadius: 0,
            backgroundColor: t.surface,
            // Tables take the type of the pane they stand in, with its font features; the grid's
            // own font would be the body2 variant as a shorthand, which drops those features.
            font: "inherit",
            // The grid sizes the header's filler to the view less the columns and then adds the
            // vertical scrollbar's filler beside it, so a scrolling table's header ran one
            // scrollbar wider than the view and the table scrolled sideways by that much.
            "& .MuiDataGrid-filler--horizontal": {
              width: "max(0px, calc(var(--DataGrid-horizontalFiller) - var(--DataGrid-hasScrollY) * var(--DataGrid-scrollbarSize)))",
            },
          },
          // A header the keyboard reached shows its focus; a click on one shows none. Drawn inside,
          // as the header row clips what stands outside its cells.
          columnHeader: {
            ...table.header,
            "&:focus, &:focus-within": { outline: "none" },
            "&:focus-visible": { ...focusRing, outlineOffset: -2 },
          },
          columnHeaderTitle: table.typography,
          columnSeparator: table.separator,
          row: { ...rowStyle, "&.xq-banded-row": { "--xq-row-background": t.chrome } },
          cell: {
            paddingLeft: 8,
            paddingRight: 8,
            // The row's empty filler cell takes only the room left, which may be narrower.
            "&.MuiDataGrid-cellEmpty": { paddingLeft: 0, paddingRight: 0 },
            ...compactControls,
            "&:focus, &:focus-within": { outline: "none" },
          },
          cellCheckbox: { padding: 0 },
          columnsManagement: { font: "inherit" },
          editInputCell: { font: "inherit" },
        },
      },
      MuiTable: { defaultProps: { size: "small" } },
      MuiTableRow: {
        styleOverrides: {
          root: { ...rowStyle, "tbody &:nth-of-type(even)": { "--xq-row-background": t.chrome } },
        },
      },
      MuiTableCell: {
        styleOverrides: {
          root: { height: 28, boxSizing: "border-box", padding: "1px 8px", ...compactControls },
          head: {
            ...table.header,
            height: 32,
            padding: "2px 10px",
            borderBottom: `1px solid ${t.divider}`,
          },
        },
      },
    },
  } as ThemeOptions;
}

/** Builds a fresh theme of the mode; equal modes give equal colours. */
export function createTorvanTheme(mode: ColorMode): Theme {
  return createTheme(themeOptions(mode));
}

const firstStartOptions: ThemeOptions = {
  typography: {
    body1: { fontSize: 16, lineHeight: 1.5 },
    body2: { fontSize: 14, lineHeight: 1.5 },
    subtitle1: { fontSize: 18, lineHeight: 1.5, fontWeight: 600 },
    button: { fontSize: 15, lineHeight: 1.5 },
  },
  components: {
    MuiDialog: { styleOverrides: { paper: { borderRadius: 16, maxWidth: 640 } } },
    MuiDialogTitle: {
      styleOverrides: {
        root: { padding: "28px 32px 20px", borderBottom: "none", fontSize: 28, lineHeight: 1.3 },
      },
    },
    MuiDialogContent: {
      styleOverrides: {
        root: { padding: "0 32px 24px", ".MuiDialogTitle-root + &": { paddingTop: 0 } },
      },
    },
    MuiDialogActions: { styleOverrides: { root: { padding: "16px 32px", gap: 8 } } },
    MuiButton: {
      defaultProps: { size: "medium" },
      styleOverrides: { root: { minHeight: 44, padding: "10px 18px" } },
    },
    MuiFormLabel: { styleOverrides: { root: { fontSize: 16 } } },
    MuiFormControlLabel: { styleOverrides: { root: { marginLeft: 0, marginRight: 0 } } },
    MuiInputBase: { styleOverrides: { root: { fontSize: 16, minHeight: 48 } } },
    MuiFormHelperText: { styleOverrides: { root: { fontSize: 14 } } },
    MuiRadio: { styleOverrides: { root: { padding: 10 } } },
    MuiCheckbox: { styleOverrides: { root: { padding: 10 } } },
  },
};

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && Object.getPrototypeOf(value) === Object.prototype;
}

// Options are merged before the theme is created, so the first-start sizes also reach the CSS
// variables MUI derives from the typography.
function mergeOptions<T>(base: T, extra: unknown): T {
  if (!isPlainObject(base) || !isPlainObject(extra)) return extra as T;
  const merged: Record<string, unknown> = { ...base };
  for (const [key, value] of Object.entries(extra)) {
    merged[key] = key in merged ? mergeOptions(merged[key], value) : value;
  }
  return merged as T;
}

/** The larger-type variant of a theme built by `createTorvanTheme`, for the first-start flow. */
export function firstStartTheme(theme: Theme): Theme {
  return createTheme(mergeOptions(themeOptions(theme.palette.mode), firstStartOptions));
}

const themesByMode = new Map<ColorMode, Theme>();

/** The page-wide theme of a mode, built once per mode. */
export function torvanTheme(mode: ColorMode): Theme {
  let theme = themesByMode.get(mode);
  if (!theme) {
    theme = createTorvanTheme(mode);
    themesByMode.set(mode, theme);
  }
  return theme;
}
