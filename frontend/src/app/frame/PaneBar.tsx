// The pane bar (fixed panes, then the open tools as closable tabs, and the Tools menu) and the
// work area below it (the address-space tree, its splitter and the detail section).
import Box from "@mui/material/Box";
import type { TabProps } from "@mui/material/Tab";
import { useTheme } from "@mui/material/styles";
import BadgeIcon from "@mui/icons-material/Badge";
import CheckIcon from "@mui/icons-material/Check";
import CloseIcon from "@mui/icons-material/Close";
import DataObjectIcon from "@mui/icons-material/DataObject";
import EditIcon from "@mui/icons-material/Edit";
import RadarIcon from "@mui/icons-material/Radar";
import SettingsIcon from "@mui/icons-material/Settings";
import ShieldIcon from "@mui/icons-material/Shield";
import { RovingTabIndexContext, useRovingTabIndexItem, useRovingTabIndexRoot } from "@mui/utils/useRovingTabIndex";
import { memo, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type ReactElement, type ReactNode, type RefObject } from "react";
import { applicationTokens } from "../../shared/theme";
import {
  contentColumns,
  disconnectedOverlayApplies,
  explorePane,
  isPaneDisabled,
  paneLabel,
  paneTabs,
  toolPaneId,
  toolTabId,
  toolsMenuTools,
  treeWidthLimits,
  type PaneValue,
} from "./frame-model";
import { DisconnectedOverlay } from "../../shared/components/DisconnectedOverlay";
import { Splitter } from "../../shared/components/Splitter";
import { Tooltip } from "../../shared/components/Tooltip";
import {
  Divider,
  IconButton,
  KitBoundary,
  ListItemIcon,
  ListItemText,
  Menu,
  MenuItem,
  Tab,
  TabScrollButton,
} from "../../shared/components/deferred-kit";
import { postWindowCommand } from "./window-commands";
import { ChromeButton, ChromeIcon, plainChromeColors } from "./plain-controls";

export interface PaneBarProps {
  activePane: PaneValue;
  connected: boolean;
  simulationRunning: boolean;
  tree: ReactNode;
  treeVisible: boolean;
  treeWidth: number;
  detail: ReactNode;
  openToolPanes: readonly PaneValue[];
  onPaneChange: (pane: PaneValue) => void;
  onToolOpen: (tool: PaneValue) => void;
  onToolClose: (tool: PaneValue) => void;
  onTreeResize: (delta: number) => void;
  onTreeReset: () => void;
  onExportInformationModel: () => void;
  /** Drawn with the plain controls of the window's first frame (see `plain-controls.tsx`). */
  plain?: boolean;
}

const toolIcons: Partial<Record<PaneValue, ReactElement>> = {
  discovery: <RadarIcon fontSize="small" />,
  namespaces: <DataObjectIcon fontSize="small" />,
  "secure-channel": <ShieldIcon fontSize="small" />,
  session: <BadgeIcon fontSize="small" />,
  "value-editor": <EditIcon fontSize="small" />,
  settings: <SettingsIcon fontSize="small" />,
};

// After a tab change React has to commit the new selection before its tab can take the focus.
function focusInNextFrame(find: () => HTMLElement | null) {
  requestAnimationFrame(() => find()?.focus());
}

type PaneTabsProps = Pick<PaneBarProps, "activePane" | "openToolPanes" | "onPaneChange" | "onToolClose"> & { plain: boolean };

interface PlainTabProps {
  value: PaneValue;
  label: string;
  selected: boolean;
  disabled: boolean;
  indicator: ReactNode;
  onClick?: () => void;
}

// A fixed pane's tab in the window's first frame: the kit's tab as plain markup, taking its tab
// stop from the same roving tab index as the kit's.
function PlainTab({ value, label, selected, disabled, indicator, onClick }: PlainTabProps) {
  const roving = useRovingTabIndexItem({ id: value, disabled, selected });
  return (
    <button
      ref={roving.ref}
      className={`MuiButtonBase-root MuiTab-root MuiTab-textColorInherit xq-plain-tab${selected ? " Mui-selected" : ""}${disabled ? " Mui-disabled" : ""}`}
      tabIndex={roving.tabIndex}
      type="button"
      role="tab"
      aria-selected={selected}
      disabled={disabled}
      onClick={onClick}
    >
      {label}
      {indicator}
    </button>
  );
}

// The strip's overflow, read after a layout the page does anyway: the scroll buttons stand at
// its ends only while its tabs do not fit, and each is disabled at its end.
interface StripOverflow {
  start: boolean;
  end: boolean;
}

function useStripOverflow(scroller: RefObject<HTMLDivElement | null>) {
  const [overflow, setOverflow] = useState<StripOverflow | null>(null);
  useEffect(() => {
    const element = scroller.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const update = () => {
      const overflowing = element.scrollWidth > element.clientWidth + 1;
      const start = overflowing && element.scrollLeft > 1;
      const end = overflowing && element.scrollLeft + element.clientWidth < element.scrollWidth - 1;
      setOverflow((current) =>
        !overflowing ? null : current && current.start === start && current.end === end ? current : { start, end },
      );
    };
    // A resize observer reports after the frame's layout, so the strip is never measured in the
    // middle of a commit.
    const observer = new ResizeObserver(update);
    observer.observe(element);
    if (element.firstElementChild) observer.observe(element.firstElementChild);
    element.addEventListener("scroll", update, { passive: true });
    return () => {
      observer.disconnect();
      element.removeEventListener("scroll", update);
    };
  }, [scroller]);
  return overflow;
}

const tabSx = { minHeight: 28, height: 28, paddingY: 0 } as const;

// The kit's tab takes its selection and indicator from its list; they are not in its public
// props, which assume the kit's own list.
const PaneTab = Tab as unknown as (
  props: Omit<TabProps, "onKeyDown"> & {
    component?: "div";
    selected: boolean;
    indicator: ReactNode;
    onKeyDown?: (event: KeyboardEvent<HTMLElement>) => void;
  },
) => ReactElement;

// The pane bar's tab list. Its tabs are the kit's tabs under a roving tab stop (arrow keys,
// Home and End move the focus; the selected tab is the stop while the focus is elsewhere), and
// the selected one draws its own indicator: nothing is measured when the strip mounts, so the
// first screen's commit forces no layout and needs no second render to place the indicator.
// Apart from the bar it redraws only for the panes it shows.
const PaneTabs = memo(function PaneTabs(props: PaneTabsProps) {
  const tokens = applicationTokens(useTheme().palette.mode);
  const scrollerRef = useRef<HTMLDivElement>(null);
  const tabListRef = useRef<HTMLDivElement>(null);
  const tabs = paneTabs(props.openToolPanes);
  const active = tabs.some((tab) => tab.value === props.activePane) ? props.activePane : false;
  const [focusWithin, setFocusWithin] = useState(false);
  const rovingRoot = useRovingTabIndexRoot<unknown>({
    activeItemId: focusWithin ? undefined : active === false ? null : active,
    orientation: "horizontal",
  });
  const roving = rovingRoot.getContainerProps(tabListRef);
  const overflow = useStripOverflow(scrollerRef);
  // The kit's tab reports a click; only one on another tab changes the pane.
  const select = (value: PaneValue) => (value === active ? undefined : () => props.onPaneChange(value));
  const indicator = <span className="xq-pane-tab-indicator" style={{ backgroundColor: tokens.accent }} />;
  const scrollBy = (direction: number) => {
    const scroller = scrollerRef.current;
    if (scroller) scroller.scrollBy({ left: direction * scroller.clientWidth, behavior: "smooth" });
  };

  // A newly selected tab is scrolled into the strip's view; the first one is where it starts.
  const shownActive = useRef(active);
  useLayoutEffect(() => {
    if (shownActive.current === active) return;
    shownActive.current = active;
    tabListRef.current
      ?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]')
      ?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [active]);

  const closeTool = (tool: PaneValue) => {
    const wasActive = props.activePane === tool;
    props.onToolClose(tool);
    if (wasActive) {
      focusInNextFrame(() => tabListRef.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]') ?? null);
    }
  };

  return (
    <div className="xq-pane-tabs">
      {overflow ? (
        <KitBoundary>
          <TabScrollButton direction="left" orientation="horizontal" disabled={!overflow.start} onClick={() => scrollBy(-1)} />
        </KitBoundary>
      ) : null}
      <div ref={scrollerRef} className="xq-pane-tabs-scroller">
        <div
          ref={roving.ref}
          role="tablist"
          aria-label="Torvan panes"
          className="xq-pane-tabs-list"
          onKeyDown={(event) => {
            if ((event.target as HTMLElement).getAttribute("role") === "tab") roving.onKeyDown(event);
          }}
          onFocus={(event) => {
            setFocusWithin(true);
            roving.onFocus(event);
          }}
          onBlur={(event: FocusEvent<HTMLDivElement>) => {
            if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocusWithin(false);
          }}
        >
          <RovingTabIndexContext.Provider value={rovingRoot}>
          {tabs.map((tab) =>
            props.plain && !tab.closable ? (
              <PlainTab
                key={tab.value}
                value={tab.value}
                label={tab.label}
                disabled={isPaneDisabled(tab)}
                selected={tab.value === active}
                onClick={select(tab.value)}
                indicator={tab.value === active ? indicator : null}
              />
            ) : tab.closable ? (
              // Opened before the kit's chunk is in, the tab shows as soon as it arrives.
              <KitBoundary key={tab.value}>
              <PaneTab
                value={tab.value}
                selected={tab.value === active}
                onClick={select(tab.value)}
                indicator={tab.value === active ? indicator : null}
                sx={tabSx}
                component="div"
                id={toolTabId(tab.value)}
                aria-controls={toolPaneId(tab.value)}
                aria-label={tab.label}
                aria-keyshortcuts="Delete"
                disabled={isPaneDisabled(tab)}
                onKeyDown={(event) => {
                  if (event.key === "Delete") {
                    event.preventDefault();
                    closeTool(tab.value);
                  }
                }}
                iconPosition="start"
                icon={toolIcons[tab.value]}
                label={
                  <Box component="span" sx={{ display: "inline-flex", alignItems: "center", gap: 0.5 }}>
                    {tab.label}
                    <Tooltip title={`Close ${tab.label} (Delete)`}>
                      <IconButton
                        aria-label={`Close ${tab.label}`}
                        size="small"
                        sx={{ width: 18, height: 18, padding: 0 }}
                        onMouseDown={(event) => event.stopPropagation()}
                        onClick={(event) => {
                          event.stopPropagation();
                          closeTool(tab.value);
                        }}
                      >
                        <CloseIcon sx={{ fontSize: 14 }} />
                      </IconButton>
                    </Tooltip>
                  </Box>
                }
              />
              </KitBoundary>
            ) : (
              <PaneTab
                key={tab.value}
                value={tab.value}
                label={tab.label}
                disabled={isPaneDisabled(tab)}
                selected={tab.value === active}
                onClick={select(tab.value)}
                indicator={tab.value === active ? indicator : null}
                sx={tabSx}
              />
            ),
          )}
          </RovingTabIndexContext.Provider>
        </div>
      </div>
      {overflow ? (
        <KitBoundary>
          <TabScrollButton direction="right" orientation="horizontal" disabled={!overflow.end} onClick={() => scrollBy(1)} />
        </KitBoundary>
      ) : null}
    </div>
  );
});

export const PaneBar = memo(function PaneBar(props: PaneBarProps) {
  const tokens = applicationTokens(useTheme().palette.mode);
  const [toolsAnchor, setToolsAnchor] = useState<HTMLElement | null>(null);
  // Made on its first opening, as the title bar's menus are, and kept for its closing transitions.
  const [toolsOpened, setToolsOpened] = useState(false);
  const openTools = (anchor: HTMLElement) => {
    setToolsOpened(true);
    setToolsAnchor(anchor);
  };
  const chooseTool = (tool: PaneValue) => {
    setToolsAnchor(null);
    props.onToolOpen(tool);
    focusInNextFrame(() => document.getElementById(toolTabId(tool)));
  };

  const plain = props.plain === true;
  const overlay = disconnectedOverlayApplies(props.connected, props.activePane);
  const treeShown = props.treeVisible;

  return (
    <>
      <div
        className="xq-pane-bar"
        style={{ borderBottom: `1px solid ${tokens.divider}`, ...(plain ? plainChromeColors(tokens) : undefined) }}
      >
        {/* A tab stop list of its own for each kind of tab: the tabs that go unregister their
            values after the commit, which would take the new tabs' entries with them. */}
        <PaneTabs
          key={plain ? "plain" : "kit"}
          plain={plain}
          activePane={props.activePane}
          openToolPanes={props.openToolPanes}
          onPaneChange={props.onPaneChange}
          onToolClose={props.onToolClose}
        />
        <ChromeButton
          plain={plain}
          ariaLabel="Tools"
          ariaHasPopup="menu"
          ariaExpanded={toolsAnchor ? true : undefined}
          plainClassName="xq-plain-tools-button"
          endIcon={<ChromeIcon name="arrow-down" plain={plain} />}
          onClick={(event) => openTools(event.currentTarget)}
          onKeyDown={(event) => {
            if (event.key === "ArrowDown") {
              event.preventDefault();
              openTools(event.currentTarget);
            }
          }}
          sx={{ flex: "none", height: 28 }}
        >
          Tools
        </ChromeButton>
        {toolsOpened ? (
          <Menu anchorEl={toolsAnchor} open={toolsAnchor !== null} onClose={() => setToolsAnchor(null)}>
            {toolsMenuTools.map((tool) => {
              const open = props.openToolPanes.includes(tool);
              return (
                <MenuItem key={tool} onClick={() => chooseTool(tool)} data-checked={open}>
                  <ListItemIcon>{open ? <CheckIcon fontSize="small" /> : toolIcons[tool]}</ListItemIcon>
                  <ListItemText>{paneLabel(tool)}</ListItemText>
                </MenuItem>
              );
            })}
            <Divider />
            <MenuItem onClick={() => chooseTool("value-editor")}>
              <ListItemIcon>{toolIcons["value-editor"]}</ListItemIcon>
              <ListItemText>{paneLabel("value-editor")}</ListItemText>
            </MenuItem>
            <MenuItem
              selected={props.simulationRunning}
              title={props.simulationRunning ? "Simulation server is running" : "Open Simulation Server"}
              onClick={() => {
                setToolsAnchor(null);
                postWindowCommand("open-simulation");
              }}
            >
              <ListItemText inset>Simulation Server</ListItemText>
            </MenuItem>
            <MenuItem
              onClick={() => {
                setToolsAnchor(null);
                postWindowCommand("open-log");
              }}
            >
              <ListItemText inset>Log History</ListItemText>
            </MenuItem>
            <MenuItem
              disabled={!props.connected}
              onClick={() => {
                setToolsAnchor(null);
                props.onExportInformationModel();
              }}
            >
              <ListItemText inset>Export Information Model</ListItemText>
            </MenuItem>
          </Menu>
        ) : null}
      </div>
      <div className="xq-workspace">
        <div
          className="xq-content"
          data-disconnected={overlay ? "true" : undefined}
          style={{ gridTemplateColumns: contentColumns(treeShown, props.treeWidth) }}
        >
          {treeShown && <div className="xq-pane">{props.tree}</div>}
          {treeShown && (
            <Splitter
              orientation="vertical"
              label="Resize Address Space pane"
              valueNow={props.treeWidth}
              valueMin={treeWidthLimits.min}
              valueMax={treeWidthLimits.max}
              onMove={props.onTreeResize}
              onReset={props.onTreeReset}
            />
          )}
          <section className="xq-pane xq-detail-pane" inert={overlay && props.activePane !== explorePane}>
            {props.detail}
          </section>
          {overlay && <DisconnectedOverlay />}
        </div>
      </div>
    </>
  );
});

/**
 * The open tool panes, each kept mounted while it is open so its fields survive a switch to
 * another pane; only the active one is shown.
 */
export function ToolPanes({
  activePane,
  openToolPanes,
  render,
}: {
  activePane: PaneValue;
  openToolPanes: readonly PaneValue[];
  render: (tool: PaneValue) => ReactNode;
}) {
  return (
    <>
      {openToolPanes.map((tool) => (
        <div
          key={tool}
          id={toolPaneId(tool)}
          role="tabpanel"
          aria-labelledby={toolTabId(tool)}
          hidden={tool !== activePane}
          style={tool === activePane ? { display: "flex", flexDirection: "column", flex: "1 1 auto", minHeight: 0 } : undefined}
        >
          {render(tool)}
        </div>
      ))}
    </>
  );
}
