// The window's first frame draws the title bar's and the pane bar's controls as plain elements
// that look exactly like the kit's (the rules are the `xq-plain-…` ones of the document's style
// sheet, the colours custom properties set here from the theme's tokens). The kit's first
// render of a dozen buttons and the tabs was about half of the window's first render; the frame
// takes the kit's controls in a background render once the window has been painted
// (`useChromeUpgrade`), which brings their ripples and focus handling; their chunk, with the
// kit's menus and tabs, is asked for then (`shared/components/deferred-kit.tsx`). Until then
// the plain ones are fully usable: same names, roles, tab stops, handlers and focus rings.
import { alpha } from "@mui/material/styles";
import ArrowBackIcon from "@mui/icons-material/ArrowBack";
import ArrowForwardIcon from "@mui/icons-material/ArrowForward";
import CloseIcon from "@mui/icons-material/Close";
import CropSquareIcon from "@mui/icons-material/CropSquare";
import HistoryIcon from "@mui/icons-material/History";
import KeyboardArrowDownIcon from "@mui/icons-material/KeyboardArrowDown";
import LinkOffIcon from "@mui/icons-material/LinkOff";
import MinimizeIcon from "@mui/icons-material/Minimize";
import RefreshIcon from "@mui/icons-material/Refresh";
import SettingsIcon from "@mui/icons-material/Settings";
import { useEffect, useState, type CSSProperties, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { startTransition } from "react";
import { afterNextPaint } from "../../shared/event-loop";
import { browserPreloadScheduler } from "../../shared/on-demand";
import { Button, IconButton, loadDeferredKit } from "../../shared/components/deferred-kit";
import type { SemanticTokens } from "../../shared/theme";

// The kit's icons of the chrome with their drawings, so a plain control draws the same path.
const chromeIcons = {
  back: { Kit: ArrowBackIcon, path: "M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20z" },
  forward: { Kit: ArrowForwardIcon, path: "m12 4-1.41 1.41L16.17 11H4v2h12.17l-5.58 5.59L12 20l8-8z" },
  reload: {
    Kit: RefreshIcon,
    path: "M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 6.84-2.55 7.73-6h-2.08c-.82 2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 3.14.69 4.22 1.78L13 11h7V4z",
  },
  history: {
    Kit: HistoryIcon,
    path: "M13 3c-4.97 0-9 4.03-9 9H1l3.89 3.89.07.14L9 12H6c0-3.87 3.13-7 7-7s7 3.13 7 7-3.13 7-7 7c-1.93 0-3.68-.79-4.94-2.06l-1.42 1.42C8.27 19.99 10.51 21 13 21c4.97 0 9-4.03 9-9s-4.03-9-9-9m-1 5v5l4.28 2.54.72-1.21-3.5-2.08V8z",
  },
  settings: {
    Kit: SettingsIcon,
    path: "M19.14 12.94c.04-.3.06-.61.06-.94 0-.32-.02-.64-.07-.94l2.03-1.58c.18-.14.23-.41.12-.61l-1.92-3.32c-.12-.22-.37-.29-.59-.22l-2.39.96c-.5-.38-1.03-.7-1.62-.94l-.36-2.54c-.04-.24-.24-.41-.48-.41h-3.84c-.24 0-.43.17-.47.41l-.36 2.54c-.59.24-1.13.57-1.62.94l-2.39-.96c-.22-.08-.47 0-.59.22L2.74 8.87c-.12.21-.08.47.12.61l2.03 1.58c-.05.3-.09.63-.09.94s.02.64.07.94l-2.03 1.58c-.18.14-.23.41-.12.61l1.92 3.32c.12.22.37.29.59.22l2.39-.96c.5.38 1.03.7 1.62.94l.36 2.54c.05.24.24.41.48.41h3.84c.24 0 .44-.17.47-.41l.36-2.54c.59-.24 1.13-.56 1.62-.94l2.39.96c.22.08.47 0 .59-.22l1.92-3.32c.12-.22.07-.47-.12-.61zM12 15.6c-1.98 0-3.6-1.62-3.6-3.6s1.62-3.6 3.6-3.6 3.6 1.62 3.6 3.6-1.62 3.6-3.6 3.6",
  },
  minimize: { Kit: MinimizeIcon, path: "M6 19h12v2H6z" },
  maximize: {
    Kit: CropSquareIcon,
    path: "M18 4H6c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V6c0-1.1-.9-2-2-2m0 14H6V6h12z",
  },
  close: {
    Kit: CloseIcon,
    path: "M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z",
  },
  "arrow-down": { Kit: KeyboardArrowDownIcon, path: "M7.41 8.59 12 13.17l4.59-4.58L18 10l-6 6-6-6z" },
  "broken-link": {
    Kit: LinkOffIcon,
    path: "M17 7h-4v1.9h4c1.71 0 3.1 1.39 3.1 3.1 0 1.43-.98 2.63-2.31 2.98l1.46 1.46C20.88 15.61 22 13.95 22 12c0-2.76-2.24-5-5-5m-1 4h-2.19l2 2H16zM2 4.27l3.11 3.11C3.29 8.12 2 9.91 2 12c0 2.76 2.24 5 5 5h4v-1.9H7c-1.71 0-3.1-1.39-3.1-3.1 0-1.59 1.21-2.9 2.76-3.07L8.73 11H8v2h2.73L13 15.27V17h1.73l4.01 4L20 19.74 3.27 3z",
  },
} as const;

export type ChromeIconName = keyof typeof chromeIcons;

/** A chrome icon at the kit's small size, plain or the kit's own. */
export function ChromeIcon({ name, plain }: { name: ChromeIconName; plain: boolean }) {
  const icon = chromeIcons[name];
  if (!plain) return <icon.Kit fontSize="small" />;
  return (
    <svg className="MuiSvgIcon-root MuiSvgIcon-fontSizeSmall xq-plain-icon" focusable="false" aria-hidden="true" viewBox="0 0 24 24">
      <path d={icon.path} />
    </svg>
  );
}

/**
 * The colours the plain controls read, as custom properties on the bar that holds them; the
 * kit's controls take the same colours from the theme.
 */
export function plainChromeColors(tokens: SemanticTokens): CSSProperties {
  return {
    "--xq-plain-text": tokens.text,
    "--xq-plain-disabled": tokens.disabled,
    "--xq-plain-hover": alpha(tokens.text, 0.04),
    "--xq-plain-window-button": tokens.windowButton,
    "--xq-plain-window-text": tokens.windowText,
    "--xq-plain-window-border": tokens.windowBorder,
    "--xq-plain-window-hover": tokens.windowHover,
    "--xq-plain-window-pressed": tokens.windowPressed,
  } as CSSProperties;
}

// The window buttons' own look (raised, outlined, with a pressed state) over the kit's.
export function windowButtonLook(tokens: SemanticTokens, border: string = tokens.windowBorder) {
  return {
    backgroundColor: tokens.windowButton,
    color: tokens.windowText,
    border: `1px solid ${border}`,
    borderRadius: "6px",
    boxShadow: "0 1px 1px rgb(0 0 0 / 9%)",
    "&:hover": { backgroundColor: tokens.windowHover },
    "&:active": { backgroundColor: tokens.windowPressed },
  };
}

function classes(...names: (string | false | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}

interface ChromeIconButtonProps {
  plain: boolean;
  tokens: SemanticTokens;
  label: string;
  icon: ReactNode;
  className?: string;
  disabled?: boolean;
  /** The window buttons' raised look. */
  windowLook?: boolean;
  /** Sits at the end of a field, as the kit's `edge="end"`. */
  edgeEnd?: boolean;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  /** Everything else the kit's button takes (the menu buttons' ARIA state, their own look). */
  kitProps?: Record<string, unknown>;
  plainStyle?: CSSProperties;
  plainClassName?: string;
}

export function ChromeIconButton(props: ChromeIconButtonProps) {
  const { plain, tokens, label, icon, className, disabled, windowLook, edgeEnd, onClick, kitProps } = props;
  if (!plain) {
    return (
      <IconButton
        className={className}
        aria-label={label}
        disabled={disabled}
        edge={edgeEnd ? "end" : undefined}
        onClick={onClick}
        sx={windowLook ? windowButtonLook(tokens) : undefined}
        {...kitProps}
      >
        {icon}
      </IconButton>
    );
  }
  const { sx: _sx, ...attributes } = kitProps ?? {};
  return (
    <button
      {...attributes}
      className={classes(
        "MuiButtonBase-root MuiIconButton-root MuiIconButton-sizeSmall xq-plain-icon-button",
        disabled && "Mui-disabled",
        edgeEnd && "MuiIconButton-edgeEnd",
        windowLook && "xq-plain-window-look",
        props.plainClassName,
        className,
      )}
      tabIndex={disabled ? -1 : 0}
      type="button"
      disabled={disabled}
      aria-label={label}
      onClick={onClick}
      style={props.plainStyle}
    >
      {icon}
    </button>
  );
}

interface ChromeButtonProps {
  plain: boolean;
  children: ReactNode;
  className?: string;
  disabled?: boolean;
  title?: string;
  startIcon?: ReactNode;
  endIcon?: ReactNode;
  /** The raised window look, with its border colour, and the kit's `sx` for the rest. */
  windowBorder?: string;
  sx?: Record<string, unknown>;
  plainClassName?: string;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLButtonElement>) => void;
  ariaLabel?: string;
  ariaHasPopup?: "menu";
  ariaExpanded?: boolean;
  ariaBusy?: boolean;
}

export function ChromeButton(props: ChromeButtonProps) {
  const aria = {
    "aria-label": props.ariaLabel,
    "aria-haspopup": props.ariaHasPopup,
    "aria-expanded": props.ariaExpanded,
    "aria-busy": props.ariaBusy,
  };
  if (!props.plain) {
    return (
      <Button
        className={props.className}
        title={props.title}
        disabled={props.disabled}
        onClick={props.onClick}
        onKeyDown={props.onKeyDown}
        startIcon={props.startIcon}
        endIcon={props.endIcon}
        sx={props.sx}
        {...aria}
      >
        {props.children}
      </Button>
    );
  }
  return (
    <button
      className={classes(
        "MuiButtonBase-root MuiButton-root MuiButton-text MuiButton-sizeSmall MuiButton-colorPrimary MuiButton-disableElevation xq-plain-button",
        props.disabled && "Mui-disabled",
        props.windowBorder !== undefined && "xq-plain-window-look",
        props.plainClassName,
        props.className,
      )}
      tabIndex={props.disabled ? -1 : 0}
      type="button"
      disabled={props.disabled}
      title={props.title}
      onClick={props.onClick}
      onKeyDown={props.onKeyDown}
      style={props.windowBorder !== undefined ? ({ "--xq-plain-window-border": props.windowBorder } as CSSProperties) : undefined}
      {...aria}
    >
      {props.startIcon ? <span className="MuiButton-icon MuiButton-startIcon xq-plain-start-icon">{props.startIcon}</span> : null}
      {props.children}
      {props.endIcon ? <span className="MuiButton-icon MuiButton-endIcon xq-plain-end-icon">{props.endIcon}</span> : null}
    </button>
  );
}

/**
 * Whether the chrome is still drawn with its plain controls. The window's first render draws
 * them; once that frame has been painted and the page is idle, a background render swaps in the
 * kit's. The focus stays where it was: a control focused meanwhile is focused again after.
 */
export const chromeKitMark = "xq-chrome-kit";

export function useChromeUpgrade(): boolean {
  const [plain, setPlain] = useState(true);
  const [held, setHeld] = useState(false);
  // A UI script draws the plain controls again to compare them with the kit's that follow; they
  // stay until the script has looked at them and lets the kit's come back.
  useEffect(() => {
    const inUiTest = () => Boolean((window as { __xqUiTest?: unknown }).__xqUiTest);
    const again = () => {
      if (!inUiTest()) return;
      setHeld(true);
      setPlain(true);
    };
    const release = () => setHeld(false);
    window.addEventListener("xq-ui-test-plain-chrome", again);
    window.addEventListener("xq-ui-test-kit-chrome", release);
    return () => {
      window.removeEventListener("xq-ui-test-plain-chrome", again);
      window.removeEventListener("xq-ui-test-kit-chrome", release);
    };
  }, []);
  useEffect(() => {
    if (!plain) {
      // The start-up check reads it: the kit's controls come only after the window is up.
      performance.mark(chromeKitMark);
      return;
    }
    if (held) return;
    let cancelIdle: (() => void) | undefined;
    let current = true;
    void afterNextPaint().then(() => {
      if (!current) return;
      const scheduler = browserPreloadScheduler();
      const upgrade = () => {
        // A menu opened from a plain button stays anchored on it: the swap waits for its closing.
        if (document.querySelector(openMenuSelector)) {
          cancelIdle = scheduler.idle(upgrade);
          return;
        }
        const focused = focusedChromeButton();
        startTransition(() => setPlain(false));
        if (focused >= 0) refocusAfterUpgrade(focused);
      };
      // The kit's controls come in a chunk of their own, asked for as soon as the frame has
      // been painted, so that a menu the user opens right away finds it on its way; the swap
      // waits for an idle slot after it. Should the chunk fail to load, the plain controls
      // stay, fully usable.
      loadDeferredKit().then(
        () => {
          if (current) cancelIdle = scheduler.idle(upgrade);
        },
        () => undefined,
      );
    });
    return () => {
      current = false;
      cancelIdle?.();
    };
  }, [plain, held]);
  return plain;
}

const chromeSelector = ".xq-titlebar, .xq-pane-bar";
/** The frame's root carries this while its controls are the plain ones. */
export const plainChromeAttribute = "data-xq-plain-chrome";
const plainChromeSelector = `[${plainChromeAttribute}]`;
// A menu kept in the page while closed carries the hidden class.
const openMenuSelector = ".MuiPopover-root:not(.MuiModal-hidden)";
const chromeButtons = () => Array.from(document.querySelectorAll<HTMLElement>(`:is(${chromeSelector}) button`));

// The focused button of the chrome by its place among the chrome's buttons: the plain controls
// and the kit's are the same buttons in the same order. The location field is never swapped.
function focusedChromeButton(): number {
  const active = document.activeElement;
  return active instanceof HTMLElement ? chromeButtons().indexOf(active) : -1;
}

function refocusAfterUpgrade(index: number) {
  let frames = 0;
  const attempt = () => {
    // Until the background render commits, the plain controls are still the ones in the document.
    if (document.querySelector(plainChromeSelector) && frames++ < 120) {
      requestAnimationFrame(attempt);
      return;
    }
    const active = document.activeElement;
    // The user moved on meanwhile.
    if (active && active !== document.body && active.isConnected) return;
    chromeButtons()[index]?.focus({ preventScroll: true });
  };
  requestAnimationFrame(attempt);
}
