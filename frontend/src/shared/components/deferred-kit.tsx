// The kit's menus, tabs, buttons and alerts with MUI's own props, from a chunk that is not part of the
// window's first load (`kit-controls.ts`). The main frame asks for the chunk once its first
// frame has been painted and the page is idle, before it swaps the kit's controls in for the
// plain ones; the first control that needs it earlier asks for it itself. Once it is in, each
// control here is MUI's own from its first render.
//
// Until then: a closed menu draws nothing, as MUI's closed menu does, and an opened one asks for
// the chunk and shows as soon as it arrives. The items of a menu are only drawn inside an open
// menu, so they always find the chunk in. A tab or button drawn before the chunk is in waits in
// the nearest boundary (`KitBoundary` holds its place with nothing): a feedback note reported
// that early shows once the chunk is in.
//
//   <Menu anchorEl={anchor} open={anchor !== null} onClose={close}>
//     <MenuItem onClick={choose}><ListItemText>Settings</ListItemText></MenuItem>
//   </Menu>
import type { AlertProps } from "@mui/material/Alert";
import type { AlertTitleProps } from "@mui/material/AlertTitle";
import type { ButtonProps } from "@mui/material/Button";
import type { DividerProps } from "@mui/material/Divider";
import type { IconButtonProps } from "@mui/material/IconButton";
import type { ListItemIconProps } from "@mui/material/ListItemIcon";
import type { ListItemTextProps } from "@mui/material/ListItemText";
import type { MenuProps } from "@mui/material/Menu";
import type { MenuItemProps } from "@mui/material/MenuItem";
import type { TabProps } from "@mui/material/Tab";
import type { TabScrollButtonProps } from "@mui/material/TabScrollButton";
import { Suspense, useEffect, useSyncExternalStore, type ComponentType, type ReactNode } from "react";
import { onceLoader } from "../on-demand";

type KitControls = typeof import("./kit-controls");

let kit: KitControls | undefined;
let lastLoadFailed = false;
const arrivals = new Set<() => void>();

/** The chunk's load; settles once every control here is MUI's own. */
export const loadDeferredKit = onceLoader(() =>
  import("./kit-controls").then((module) => {
    lastLoadFailed = false;
    if (!kit) {
      kit = module;
      for (const listener of [...arrivals]) listener();
    }
    return module;
  }),
);

/** The controls once the chunk is in, else undefined. */
export function deferredKit(): KitControls | undefined {
  return kit;
}

function subscribe(listener: () => void) {
  arrivals.add(listener);
  return () => {
    arrivals.delete(listener);
  };
}

function useKit(): KitControls | undefined {
  return useSyncExternalStore(subscribe, deferredKit, deferredKit);
}

export function Menu(props: MenuProps) {
  const loaded = useKit();
  const wanted = props.open && !loaded;
  useEffect(() => {
    if (wanted) void loadDeferredKit().catch(() => undefined);
  }, [wanted]);
  return loaded ? <loaded.Menu {...props} /> : null;
}

// Drawn only once their chunk is in: an item stands in an open menu, which waits for it.
function itemOf<P extends object>(pick: (controls: KitControls) => ComponentType<P>) {
  return function KitItem(props: P) {
    const loaded = useKit();
    if (!loaded) return null;
    const Control = pick(loaded);
    return <Control {...props} />;
  };
}

export const MenuItem = itemOf<MenuItemProps>((controls) => controls.MenuItem);
export const ListItemIcon = itemOf<ListItemIconProps>((controls) => controls.ListItemIcon);
export const ListItemText = itemOf<ListItemTextProps>((controls) => controls.ListItemText);
export const Divider = itemOf<DividerProps>((controls) => controls.Divider);

// A control that may be drawn before the chunk is in suspends until it arrives. After a failed
// load it is left out rather than asked for again at every render; the next menu opened asks.
function suspendingOf<P extends object>(pick: (controls: KitControls) => ComponentType<P>) {
  return function KitControl(props: P) {
    const loaded = useKit();
    if (!loaded) {
      if (lastLoadFailed) return null;
      throw loadDeferredKit().catch(() => {
        lastLoadFailed = true;
      });
    }
    const Control = pick(loaded);
    return <Control {...props} />;
  };
}

export const Alert = suspendingOf<AlertProps>((controls) => controls.Alert);
export const AlertTitle = suspendingOf<AlertTitleProps>((controls) => controls.AlertTitle);
export const Button = suspendingOf<ButtonProps>((controls) => controls.Button);
export const IconButton = suspendingOf<IconButtonProps>((controls) => controls.IconButton);
export const Tab = suspendingOf<TabProps>((controls) => controls.Tab);
export const TabScrollButton = suspendingOf<TabScrollButtonProps>((controls) => controls.TabScrollButton);

/** Holds the place of a kit control still on its way with nothing, so nothing around it waits. */
export function KitBoundary({ children }: { children: ReactNode }) {
  return <Suspense fallback={null}>{children}</Suspense>;
}
