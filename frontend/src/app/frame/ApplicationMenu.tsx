import { useTheme } from "@mui/material/styles";
import CheckIcon from "@mui/icons-material/Check";
import { useId, useState, useSyncExternalStore, type CSSProperties } from "react";
import {
  newerRelease,
  readRelayedRelease,
  subscribeRelayedRelease,
  updateStore,
} from "../../shared/updates";
import { applicationTokens } from "../../shared/theme";
import { Divider, ListItemIcon, ListItemText, Menu, MenuItem } from "../../shared/components/deferred-kit";
import {
  applicationMenuEntries,
  type AppearanceValue,
  type ApplicationMenuAction,
  type TitleBarPlatform,
} from "./frame-model";
import { postWindowCommand } from "./window-commands";
import { ChromeIconButton } from "./plain-controls";

export interface ApplicationMenuProps {
  platform: TitleBarPlatform;
  appearance: string;
  onShowSettings: () => void;
  onAppearanceChange: (value: AppearanceValue) => void;
  /** The window's first frame: drawn with the plain likeness of the kit's button. */
  plain?: boolean;
}

// The stand-in for the product logo: a 26 by 26 mark in the menu button's own text colour.
function ProductMark() {
  return (
    <svg width={26} height={26} viewBox="0 0 26 26" aria-hidden="true" focusable="false">
      <path d="M7 7 L19 19 M19 7 L7 19" stroke="currentColor" strokeWidth={2.4} strokeLinecap="round" />
      <circle cx={13} cy={13} r={11} fill="none" stroke="currentColor" strokeWidth={1.4} />
    </svg>
  );
}

export function ApplicationMenu({ platform, appearance, onShowSettings, onAppearanceChange, plain = false }: ApplicationMenuProps) {
  const mode = useTheme().palette.mode;
  const tokens = applicationTokens(mode);
  const menuId = useId();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  // The menu is made on its first opening and kept for its closing transitions after: the
  // window's first render has no use for it.
  const [opened, setOpened] = useState(false);
  const updateState = useSyncExternalStore(updateStore.subscribe, updateStore.state);
  const relayed = useSyncExternalStore(subscribeRelayedRelease, readRelayedRelease);
  const markColor = tokens.surface === tokens.menuMark ? tokens.text : tokens.surface;
  const entries = applicationMenuEntries(platform, newerRelease(updateState, relayed), appearance);

  const choose = (action: ApplicationMenuAction) => {
    setAnchor(null);
    switch (action.kind) {
      case "download":
        // The native window hands external web addresses to the desktop's browser.
        window.open(action.url, "_blank", "noopener,noreferrer");
        break;
      case "window":
        postWindowCommand(action.message);
        break;
      case "settings":
        onShowSettings();
        break;
      case "appearance":
        onAppearanceChange(action.value);
        break;
    }
  };

  return (
    <>
      <ChromeIconButton
        plain={plain}
        tokens={tokens}
        className="xq-application-menu xq-header-icon-control"
        label="Application menu"
        onClick={(event) => {
          setOpened(true);
          setAnchor(event.currentTarget);
        }}
        kitProps={{
          "aria-haspopup": "menu",
          "aria-expanded": anchor ? true : undefined,
          "aria-controls": anchor ? menuId : undefined,
          sx: {
            padding: 0,
            borderRadius: "6px",
            color: markColor,
            backgroundColor: tokens.menuMark,
            "&:hover": { backgroundColor: tokens.menuMarkHover },
          },
        }}
        plainClassName="xq-plain-menu-mark"
        plainStyle={
          {
            "--xq-plain-mark-text": markColor,
            "--xq-plain-mark": tokens.menuMark,
            "--xq-plain-mark-hover": tokens.menuMarkHover,
          } as CSSProperties
        }
        icon={<ProductMark />}
      />
      {opened ? (
        <Menu id={menuId} anchorEl={anchor} open={anchor !== null} onClose={() => setAnchor(null)}>
          {entries.map((entry, index) =>
            entry.kind === "divider" ? (
              <Divider key={`divider-${index}`} />
            ) : (
              <MenuItem
                key={entry.label}
                selected={entry.highlighted === true}
                onClick={() => choose(entry.action)}
                data-checked={entry.checked}
              >
                {entry.checked !== undefined && (
                  <ListItemIcon>{entry.checked ? <CheckIcon fontSize="small" /> : null}</ListItemIcon>
                )}
                <ListItemText inset={false}>{entry.label}</ListItemText>
              </MenuItem>
            ),
          )}
        </Menu>
      ) : null}
    </>
  );
}
