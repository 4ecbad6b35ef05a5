export * from "./frame-model";
export { ApplicationMenu, type ApplicationMenuProps } from "./ApplicationMenu";
export { MainFrame, type MainFrameProps } from "./MainFrame";
export { PaneBar, ToolPanes, type PaneBarProps } from "./PaneBar";
export { ConnectionButton, TitleBar, type TitleBarProps } from "./TitleBar";
export { usePaneSelection, type PaneSelectionControls } from "./use-pane-selection";
export { postWindowCommand } from "./window-commands";
