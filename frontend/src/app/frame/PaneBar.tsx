// The pane bar (fixed panes, then the open tools as closable tabs, and the Tools menu) and the
// work area below it (the address-space tree, its splitter and the detail section).
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Divider from "@mui/material/Divider";
import IconButton from "@mui/material/IconButton";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Tab from "@mui/material/Tab";
import Tabs from "@mui/material/Tabs";
import { useTheme } from "@mui/material/styles";
import BadgeIcon from "@mui/icons-material/Badge";
import CheckIcon from "@mui/icons-material/Check";
import CloseIcon from "@mui/icons-material/Close";
import DataObjectIcon from "@mui/icons-material/DataObject";
import EditIcon from "@mui/icons-material/Edit";
import KeyboardArrowDownIcon from "@mui/icons-material/KeyboardArrowDown";
import RadarIcon from "@mui/icons-material/Radar";
import SettingsIcon from "@mui/icons-material/Settings";
import ShieldIcon from "@mui/icons-material/Shield";
import { memo, useEffect, useRef, useState, type ReactElement, type ReactNode } from "react";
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
import { DisconnectedOverlay, Tooltip } from "../../shared/components";
import { Splitter } from "../../shared/components";
import { postWindowCommand } from "./window-commands";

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
}

const toolIcons: Partial<Record<PaneValue, ReactElement>> = {
  discovery: <RadarIcon fontSize="small" />,
  namespaces: <DataObjectIcon fontSize="small" />,
  "secure-channel": <ShieldIcon fontSize="small" />,
  session: <BadgeIcon fontSize="small" />,
  "value-editor": <EditIcon fontSize="small" />,
  settings: <SettingsIcon fontSize="small" />,
};

// The tab strip hides its scrollbar with CSS, which WebKit honours, so the scrollbar is 0 px
// high: said once without the off-screen probe the strip would otherwise measure at mount,
// which forces a layout of the whole first screen in the middle of its commit.
function HiddenScrollbar({ onChange }: { onChange: (height: number) => void }) {
  useEffect(() => onChange(0), [onChange]);
  return null;
}
const tabSlots = { scrollbar: HiddenScrollbar };

// After a tab change React has to commit the new selection before its tab can take the focus.
function focusInNextFrame(find: () => HTMLElement | null) {
  requestAnimationFrame(() => find()?.focus());
}

type PaneTabsProps = Pick<PaneBarProps, "activePane" | "openToolPanes" | "onPaneChange" | "onToolClose">;

// The tab strip measures itself and its tabs after every render it takes part in, which forces
// a layout of the whole page when the page has just changed. Apart from the bar it redraws only
// for the panes it shows, not for a connection coming up or a tree and detail drawn anew.
const PaneTabs = memo(function PaneTabs(props: PaneTabsProps) {
  const tabListRef = useRef<HTMLDivElement>(null);
  const tabs = paneTabs(props.openToolPanes);
  const active = tabs.some((tab) => tab.value === props.activePane) ? props.activePane : false;

  const closeTool = (tool: PaneValue) => {
    const wasActive = props.activePane === tool;
    props.onToolClose(tool);
    if (wasActive) {
      focusInNextFrame(() => tabListRef.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]') ?? null);
    }
  };

  return (
    <Tabs
      ref={tabListRef}
      aria-label="Torvan panes"
      value={active}
      onChange={(_event, value: PaneValue) => props.onPaneChange(value)}
      variant="scrollable"
      scrollButtons="auto"
      slots={tabSlots}
      sx={{ flex: "1 1 auto", minWidth: 0, minHeight: 28, "& .MuiTab-root": { minHeight: 28, height: 28, paddingY: 0 } }}
    >
      {tabs.map((tab) =>
        tab.closable ? (
          <Tab
            key={tab.value}
            value={tab.value}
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
        ) : (
          <Tab key={tab.value} value={tab.value} label={tab.label} disabled={isPaneDisabled(tab)} />
        ),
      )}
    </Tabs>
  );
});

export const PaneBar = memo(function PaneBar(props: PaneBarProps) {
  const tokens = applicationTokens(useTheme().palette.mode);
  const [toolsAnchor, setToolsAnchor] = useState<HTMLElement | null>(null);
  const chooseTool = (tool: PaneValue) => {
    setToolsAnchor(null);
    props.onToolOpen(tool);
    focusInNextFrame(() => document.getElementById(toolTabId(tool)));
  };

  const overlay = disconnectedOverlayApplies(props.connected, props.activePane);
  const treeShown = props.treeVisible;

  return (
    <>
      <div className="xq-pane-bar" style={{ borderBottom: `1px solid ${tokens.divider}` }}>
        <PaneTabs
          activePane={props.activePane}
          openToolPanes={props.openToolPanes}
          onPaneChange={props.onPaneChange}
          onToolClose={props.onToolClose}
        />
        <Button
          aria-label="Tools"
          aria-haspopup="menu"
          aria-expanded={toolsAnchor ? true : undefined}
          endIcon={<KeyboardArrowDownIcon fontSize="small" />}
          onClick={(event) => setToolsAnchor(event.currentTarget)}
          onKeyDown={(event) => {
            if (event.key === "ArrowDown") {
              event.preventDefault();
              setToolsAnchor(event.currentTarget);
            }
          }}
          sx={{ flex: "none", height: 28 }}
        >
          Tools
        </Button>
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
