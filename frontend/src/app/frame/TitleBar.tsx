// The page-drawn title bar of the undecorated main window: navigation, the location field with
// the connection controls, the application menu and the window buttons. Every press that is not
// on a control moves or maximises the native window.
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import IconButton from "@mui/material/IconButton";
import InputAdornment from "@mui/material/InputAdornment";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import { Tooltip } from "../../shared/components";
import { useTheme } from "@mui/material/styles";
import ArrowBackIcon from "@mui/icons-material/ArrowBack";
import ArrowForwardIcon from "@mui/icons-material/ArrowForward";
import CheckIcon from "@mui/icons-material/Check";
import CloseIcon from "@mui/icons-material/Close";
import CropSquareIcon from "@mui/icons-material/CropSquare";
import HistoryIcon from "@mui/icons-material/History";
import LinkOffIcon from "@mui/icons-material/LinkOff";
import MinimizeIcon from "@mui/icons-material/Minimize";
import RefreshIcon from "@mui/icons-material/Refresh";
import SettingsIcon from "@mui/icons-material/Settings";
import { memo, useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { applicationTokens, type SemanticTokens } from "../../shared/theme";
import { ApplicationMenu } from "./ApplicationMenu";
import {
  connectionButtonState,
  isConnectionPending,
  isNewWindowShortcut,
  profileText,
  securitySummary,
  titleBarPlatform,
  titleBarPressMessage,
  titleBarVariant,
  windowInteractiveAttribute,
  type AppearanceValue,
  type ConnectionButtonIcon,
  type ConnectionButtonColor,
  type ConnectionButtonState,
  type ConnectionProfileEntry,
} from "./frame-model";
import type { ConnectionActivity, ConnectionState } from "../../connection";
import type { ConnectionSecurity } from "../../shared/connection-security";
import { postWindowCommand } from "./window-commands";

export interface TitleBarProps {
  busy: boolean;
  connectionActivity: ConnectionActivity | undefined;
  canGoBack: boolean;
  canGoForward: boolean;
  connectionState: ConnectionState;
  /** Already cut to the history limit. */
  connectionProfiles: readonly ConnectionProfileEntry[];
  connectionSecurity: ConnectionSecurity;
  location: string;
  appearance: string;
  selectedProfileId: string;
  onBack: () => void;
  onForward: () => void;
  onLocationCancel: () => void;
  onLocationChange: (text: string) => void;
  onLocationCommit: (text: string) => void;
  onProfileSelect: (profile: ConnectionProfileEntry) => void;
  onReload: () => void;
  onConnectionSettings: () => void;
  onShowSettings: () => void;
  onAppearanceChange: (value: AppearanceValue) => void;
  onToggleConnection: () => void;
}

const interactive = { [windowInteractiveAttribute]: true };

function windowButtonLook(tokens: SemanticTokens, border: string = tokens.windowBorder) {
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

function stateColor(tokens: SemanticTokens, color: ConnectionButtonColor): string {
  if (color === "warning") return tokens.warning;
  if (color === "error") return tokens.danger;
  return tokens.accent;
}

function connectionIcon(icon: ConnectionButtonIcon): ReactNode {
  switch (icon) {
    case "spinner":
      return <CircularProgress size={16} color="inherit" aria-hidden="true" />;
    case "forward":
      return <ArrowForwardIcon fontSize="small" />;
    case "broken-link":
      return <LinkOffIcon fontSize="small" />;
    case "refresh":
      return <RefreshIcon fontSize="small" />;
  }
}

// The connect/disconnect button. Its look follows the connection's state, so each state's
// look is a style rule of its own: `ConnectedLookWarmUp` draws the connected one unseen
// before the first connection, so that connection adds no rule to the page.
export function ConnectionButton({ button, tokens, onClick }: { button: ConnectionButtonState; tokens: SemanticTokens; onClick?: () => void }) {
  return (
    <Button
      className="xq-connection-button xq-header-control"
      title={button.title}
      disabled={button.disabled}
      aria-busy={button.pending || undefined}
      onClick={onClick}
      endIcon={connectionIcon(button.icon)}
      sx={{
        ...windowButtonLook(tokens, stateColor(tokens, button.color)),
        width: 120,
        minWidth: 120,
        paddingLeft: "10px",
        paddingRight: "10px",
        paddingTop: 0,
        paddingBottom: 0,
        "& .MuiButton-endIcon": { marginLeft: "6px", marginRight: 0, display: "inline-flex", alignItems: "center" },
      }}
    >
      <span className="xq-connection-button-label" style={{ lineHeight: 1 }}>
        {button.label}
      </span>
    </Button>
  );
}

function isInsideInteractive(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(`[${windowInteractiveAttribute}]`) !== null;
}

export const TitleBar = memo(function TitleBar(props: TitleBarProps) {
  const tokens = applicationTokens(useTheme().palette.mode);
  const platform = titleBarPlatform(window.xqPlatform);
  const variant = titleBarVariant(platform);
  const pending = isConnectionPending(props.busy, props.connectionState, props.connectionActivity);
  const button = connectionButtonState(props.connectionState, props.connectionActivity);
  const security = securitySummary(props.connectionSecurity);
  const fieldRef = useRef<HTMLFormElement>(null);
  const [recentMenu, setRecentMenu] = useState<{ anchor: HTMLElement; width: number } | null>(null);
  // Made on its first opening, as the application menu is, and kept for its closing transitions.
  const [recentOpened, setRecentOpened] = useState(false);

  useEffect(() => {
    if (!variant.handlesNewWindowShortcut) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isNewWindowShortcut(event)) return;
      event.preventDefault();
      if (!event.repeat) postWindowCommand("new-window");
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [variant.handlesNewWindowShortcut]);

  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    const message = titleBarPressMessage({
      button: event.button,
      detail: event.detail,
      screenX: event.screenX,
      screenY: event.screenY,
      onInteractive: isInsideInteractive(event.target),
    });
    if (message === null) return;
    if (message === "toggle-maximize") event.preventDefault();
    postWindowCommand(message);
  };

  const openRecent = () => {
    const form = fieldRef.current;
    if (!form) return;
    setRecentOpened(true);
    setRecentMenu({ anchor: form, width: form.getBoundingClientRect().width });
  };

  const location = (
    <form
      ref={fieldRef}
      {...interactive}
      className="xq-location-form"
      onSubmit={(event) => {
        event.preventDefault();
        if (!pending) props.onLocationCommit(props.location);
      }}
    >
      <TextField
        className="xq-header-location"
        size="small"
        fullWidth
        value={props.location}
        onChange={(event) => {
          if (!pending) props.onLocationChange(event.target.value);
        }}
        onKeyDown={(event) => {
          if (event.key === "Escape" && !pending) {
            event.preventDefault();
            props.onLocationCancel();
          }
        }}
        slotProps={{
          htmlInput: {
            "aria-label": "OPC UA location",
            spellCheck: false,
            readOnly: pending,
            "data-xq-location": true,
          },
          input: {
            endAdornment: (
              <InputAdornment position="end" className="xq-location-adornment">
                <Tooltip title={security.text}>
                  <span className="xq-location-summary">
                    <span className="xq-location-security">{security.policy}</span>
                    <span>{" / "}</span>
                    <span className="xq-location-username">{security.identity}</span>
                  </span>
                </Tooltip>
                <IconButton
                  aria-label="Recent connections"
                  size="small"
                  edge="end"
                  disabled={props.connectionProfiles.length === 0 || pending}
                  onClick={openRecent}
                >
                  <HistoryIcon fontSize="small" />
                </IconButton>
              </InputAdornment>
            ),
          },
        }}
      />
      {recentOpened ? (
        <Menu
          anchorEl={recentMenu?.anchor ?? null}
          open={recentMenu !== null}
          onClose={() => setRecentMenu(null)}
          anchorOrigin={{ vertical: "bottom", horizontal: "left" }}
          transformOrigin={{ vertical: "top", horizontal: "left" }}
          slotProps={{ paper: { sx: { width: recentMenu?.width, maxHeight: 256 } } }}
        >
          {props.connectionProfiles.map((profile) => (
            <MenuItem
              key={profile.id}
              title={profile.endpointUrl}
              selected={profile.id === props.selectedProfileId}
              sx={{ height: 40, minHeight: 40 }}
              onClick={() => {
                setRecentMenu(null);
                props.onProfileSelect(profile);
              }}
            >
              <ListItemIcon>{profile.id === props.selectedProfileId ? <CheckIcon fontSize="small" /> : null}</ListItemIcon>
              <ListItemText slotProps={{ primary: { className: "xq-ellipsis" } }}>{profileText(profile)}</ListItemText>
            </MenuItem>
          ))}
        </Menu>
      ) : null}
    </form>
  );

  // Plain elements with the stylesheet's classes: the first screen draws the title bar, and each
  // MUI wrapper with an `sx` would add a style rule of its own to the page's first render.
  return (
    <header
      className="xq-titlebar"
      data-macos={platform === "macos" ? "true" : undefined}
      onMouseDown={onMouseDown}
      style={{ color: tokens.windowText, borderBottom: `1px solid ${tokens.divider}` }}
    >
      <div className="xq-header-icon-control xq-titlebar-grip" aria-hidden="true" />
      <div {...interactive} className="xq-titlebar-group">
        <IconButton className="xq-header-icon-control" aria-label="Back" disabled={!props.canGoBack} onClick={props.onBack}>
          <ArrowBackIcon fontSize="small" />
        </IconButton>
        <IconButton
          className="xq-header-icon-control"
          aria-label="Forward"
          disabled={!props.canGoForward}
          onClick={props.onForward}
        >
          <ArrowForwardIcon fontSize="small" />
        </IconButton>
        <IconButton
          className="xq-header-icon-control"
          aria-label="Reload address space"
          disabled={props.connectionState !== "connected"}
          onClick={props.onReload}
        >
          <RefreshIcon fontSize="small" />
        </IconButton>
      </div>
      {location}
      <div {...interactive} className="xq-titlebar-group xq-titlebar-actions">
        <ConnectionButton button={button} tokens={tokens} onClick={props.onToggleConnection} />
        <Button
          className="xq-header-control"
          disabled={props.busy}
          onClick={props.onConnectionSettings}
          startIcon={<SettingsIcon fontSize="small" />}
          sx={{ ...windowButtonLook(tokens), lineHeight: 1 }}
        >
          Connection
        </Button>
        <ApplicationMenu
          platform={platform}
          appearance={props.appearance}
          onShowSettings={props.onShowSettings}
          onAppearanceChange={props.onAppearanceChange}
        />
      </div>
      {variant.windowButtons && (
        <div {...interactive} className="xq-titlebar-group">
          <IconButton
            className="xq-header-icon-control"
            aria-label="Minimize window"
            onClick={() => postWindowCommand("minimize")}
            sx={windowButtonLook(tokens)}
          >
            <MinimizeIcon fontSize="small" />
          </IconButton>
          <IconButton
            className="xq-header-icon-control"
            aria-label="Maximize or restore window"
            onClick={() => postWindowCommand("toggle-maximize")}
            sx={windowButtonLook(tokens)}
          >
            <CropSquareIcon fontSize="small" />
          </IconButton>
          <IconButton
            className="xq-header-icon-control"
            aria-label="Close window"
            onClick={() => postWindowCommand("close")}
            sx={windowButtonLook(tokens)}
          >
            <CloseIcon fontSize="small" />
          </IconButton>
        </div>
      )}
    </header>
  );
});
