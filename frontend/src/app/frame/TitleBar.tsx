// The page-drawn title bar of the undecorated main window: navigation, the location field with
// the connection controls, the application menu and the window buttons. Every press that is not
// on a control moves or maximises the native window.
import CircularProgress from "@mui/material/CircularProgress";
import { Tooltip } from "../../shared/components/Tooltip";
import { ListItemIcon, ListItemText, Menu, MenuItem } from "../../shared/components/deferred-kit";
import { useTheme } from "@mui/material/styles";
import CheckIcon from "@mui/icons-material/Check";
import { memo, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent, type ReactNode } from "react";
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
import { ChromeButton, ChromeIcon, ChromeIconButton, plainChromeColors, windowButtonLook } from "./plain-controls";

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
  /** Drawn with the plain controls of the window's first frame (see `plain-controls.tsx`). */
  plain?: boolean;
}

const interactive = { [windowInteractiveAttribute]: true };

const windowButtons = [
  { label: "Minimize window", icon: "minimize", message: "minimize" },
  { label: "Maximize or restore window", icon: "maximize", message: "toggle-maximize" },
  { label: "Close window", icon: "close", message: "close" },
] as const;

interface LocationFieldProps {
  value: string;
  readOnly: boolean;
  adornment: ReactNode;
  onChange: (text: string) => void;
  onKeyDown: (event: ReactKeyboardEvent<HTMLElement>) => void;
}

// The location field: the kit's small outlined field as plain markup with the kit's look, drawn
// the same way from the first frame on, so the swap of the chrome's controls never replaces the
// field the user may be typing in. Its focused outline follows the input's own focus.
function LocationField({ value, readOnly, adornment, onChange, onKeyDown }: LocationFieldProps) {
  return (
    <div className="MuiFormControl-root MuiFormControl-fullWidth MuiTextField-root xq-header-location xq-plain-form-control">
      <div className="MuiInputBase-root MuiOutlinedInput-root MuiInputBase-colorPrimary MuiInputBase-fullWidth MuiInputBase-formControl MuiInputBase-sizeSmall MuiInputBase-adornedEnd xq-plain-input-root">
        <input
          aria-label="OPC UA location"
          spellCheck={false}
          readOnly={readOnly}
          data-xq-location
          aria-invalid={false}
          className="MuiInputBase-input MuiOutlinedInput-input xq-plain-input"
          type="text"
          value={value}
          onChange={(event) => onChange(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="MuiInputAdornment-root MuiInputAdornment-positionEnd MuiInputAdornment-outlined MuiInputAdornment-sizeSmall xq-location-adornment xq-plain-adornment">
          {adornment}
        </div>
        <fieldset aria-hidden="true" className="MuiOutlinedInput-notchedOutline xq-plain-outline">
          <legend className="xq-plain-legend">
            <span className="notranslate" aria-hidden="true">
              {"\u200b"}
            </span>
          </legend>
        </fieldset>
      </div>
    </div>
  );
}

function stateColor(tokens: SemanticTokens, color: ConnectionButtonColor): string {
  if (color === "warning") return tokens.warning;
  if (color === "error") return tokens.danger;
  return tokens.accent;
}

function connectionIcon(icon: ConnectionButtonIcon, plain: boolean): ReactNode {
  switch (icon) {
    case "spinner":
      return <CircularProgress size={16} color="inherit" disableShrink aria-hidden="true" />;
    case "forward":
      return <ChromeIcon name="forward" plain={plain} />;
    case "broken-link":
      return <ChromeIcon name="broken-link" plain={plain} />;
    case "refresh":
      return <ChromeIcon name="reload" plain={plain} />;
  }
}

// The connect/disconnect button. Its look follows the connection's state, so each state's
// look is a style rule of its own: `ConnectedLookWarmUp` draws the connected one unseen
// before the first connection, so that connection adds no rule to the page.
export function ConnectionButton({
  button,
  tokens,
  onClick,
  plain = false,
}: {
  button: ConnectionButtonState;
  tokens: SemanticTokens;
  onClick?: () => void;
  plain?: boolean;
}) {
  // The spinner is the kit's own drawing: a state that shows it takes the kit's button.
  const plainButton = plain && button.icon !== "spinner";
  const border = stateColor(tokens, button.color);
  return (
    <ChromeButton
      plain={plainButton}
      className="xq-connection-button xq-header-control"
      plainClassName="xq-plain-connection-button"
      title={button.title}
      disabled={button.disabled}
      ariaBusy={button.pending || undefined}
      onClick={onClick}
      endIcon={connectionIcon(button.icon, plainButton)}
      windowBorder={border}
      sx={{
        ...windowButtonLook(tokens, border),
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
    </ChromeButton>
  );
}

function isInsideInteractive(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(`[${windowInteractiveAttribute}]`) !== null;
}

export const TitleBar = memo(function TitleBar(props: TitleBarProps) {
  const tokens = applicationTokens(useTheme().palette.mode);
  const plain = props.plain === true;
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
      <LocationField
        value={props.location}
        onChange={(text) => {
          if (!pending) props.onLocationChange(text);
        }}
        onKeyDown={(event) => {
          if (event.key === "Escape" && !pending) {
            event.preventDefault();
            props.onLocationCancel();
          }
        }}
        readOnly={pending}
        adornment={
          <>
            <Tooltip title={security.text}>
              <span className="xq-location-summary">
                <span className="xq-location-security">{security.policy}</span>
                <span>{" / "}</span>
                <span className="xq-location-username">{security.identity}</span>
              </span>
            </Tooltip>
            <ChromeIconButton
              plain={plain}
              tokens={tokens}
              label="Recent connections"
              edgeEnd
              disabled={props.connectionProfiles.length === 0 || pending}
              onClick={openRecent}
              icon={<ChromeIcon name="history" plain={plain} />}
            />
          </>
        }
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
      style={{ color: tokens.windowText, borderBottom: `1px solid ${tokens.divider}`, ...(plain ? plainChromeColors(tokens) : undefined) }}
    >
      <div className="xq-header-icon-control xq-titlebar-grip" aria-hidden="true" />
      <div {...interactive} className="xq-titlebar-group">
        <ChromeIconButton
          plain={plain}
          tokens={tokens}
          className="xq-header-icon-control"
          label="Back"
          disabled={!props.canGoBack}
          onClick={props.onBack}
          icon={<ChromeIcon name="back" plain={plain} />}
        />
        <ChromeIconButton
          plain={plain}
          tokens={tokens}
          className="xq-header-icon-control"
          label="Forward"
          disabled={!props.canGoForward}
          onClick={props.onForward}
          icon={<ChromeIcon name="forward" plain={plain} />}
        />
        <ChromeIconButton
          plain={plain}
          tokens={tokens}
          className="xq-header-icon-control"
          label="Reload address space"
          disabled={props.connectionState !== "connected"}
          onClick={props.onReload}
          icon={<ChromeIcon name="reload" plain={plain} />}
        />
      </div>
      {location}
      <div {...interactive} className="xq-titlebar-group xq-titlebar-actions">
        <ConnectionButton button={button} tokens={tokens} onClick={props.onToggleConnection} plain={plain} />
        <ChromeButton
          plain={plain}
          className="xq-header-control"
          plainClassName="xq-plain-line-height-1"
          disabled={props.busy}
          onClick={props.onConnectionSettings}
          startIcon={<ChromeIcon name="settings" plain={plain} />}
          windowBorder={tokens.windowBorder}
          sx={{ ...windowButtonLook(tokens), lineHeight: 1 }}
        >
          Connection
        </ChromeButton>
        <ApplicationMenu
          plain={plain}
          platform={platform}
          appearance={props.appearance}
          onShowSettings={props.onShowSettings}
          onAppearanceChange={props.onAppearanceChange}
        />
      </div>
      {variant.windowButtons && (
        <div {...interactive} className="xq-titlebar-group">
          {windowButtons.map(({ label, icon, message }) => (
            <ChromeIconButton
              key={message}
              plain={plain}
              tokens={tokens}
              className="xq-header-icon-control"
              label={label}
              windowLook
              onClick={() => postWindowCommand(message)}
              icon={<ChromeIcon name={icon} plain={plain} />}
            />
          ))}
        </div>
      )}
    </header>
  );
});
