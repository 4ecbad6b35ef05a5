import { PaneBar, type PaneBarProps } from "./PaneBar";
import { TitleBar, type TitleBarProps } from "./TitleBar";

export interface MainFrameProps {
  titleBar: TitleBarProps;
  panes: PaneBarProps;
}

// The main window's chrome: the startup watcher waits for `data-xq-workbench` to know the
// workbench is up, so the attribute sits on the frame's outermost element.
export function MainFrame({ titleBar, panes }: MainFrameProps) {
  return (
    <div className="xq-app" data-xq-workbench="">
      <TitleBar {...titleBar} />
      <PaneBar {...panes} />
    </div>
  );
}
