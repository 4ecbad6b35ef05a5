import { useTheme } from "@mui/material/styles";
import { applicationTokens, mixColors } from "../../shared/theme";
import { PaneBar, type PaneBarProps } from "./PaneBar";
import { TitleBar, type TitleBarProps } from "./TitleBar";
import { plainChromeAttribute, useChromeUpgrade } from "./plain-controls";

export interface MainFrameProps {
  titleBar: TitleBarProps;
  panes: PaneBarProps;
  /** A sentence about the connection the user must not miss (connectionNote), or null. */
  note?: string | null;
}

// The main window's chrome: the startup watcher waits for `data-xq-workbench` to know the
// workbench is up, so the attribute sits on the frame's outermost element.
// The title bar and the pane bar are first drawn with plain controls; the kit's come in a
// background render once the window has been painted.
export function MainFrame({ titleBar, panes, note }: MainFrameProps) {
  const plain = useChromeUpgrade();
  return (
    <div
      className="xq-app"
      data-xq-workbench=""
      data-xq-note={note ? "" : undefined}
      {...{ [plainChromeAttribute]: plain ? "" : undefined }}
    >
      <TitleBar {...titleBar} plain={plain} />
      {note ? <ConnectionNote text={note} /> : null}
      <PaneBar {...panes} plain={plain} />
    </div>
  );
}

// One line under the title bar; a status region, so a screen reader reads it when it changes.
function ConnectionNote({ text }: { text: string }) {
  const tokens = applicationTokens(useTheme().palette.mode);
  return (
    <div
      role="status"
      aria-label="Connection note"
      className="xq-connection-note"
      style={{
        padding: "4px 12px",
        fontSize: 13,
        lineHeight: "20px",
        color: tokens.text,
        backgroundColor: mixColors(tokens.surface, tokens.warning, 0.22),
        borderBottom: "1px solid " + tokens.warning,
        whiteSpace: "nowrap",
        overflow: "hidden",
        textOverflow: "ellipsis",
      }}
    >
      {text}
    </div>
  );
}
