// The frames every pane draws its groups in, a plain fieldset with the document stylesheet's
// look, apart from the kit's dialogs and fields: the main window's first screen draws them.
import Box, { type BoxProps } from "@mui/material/Box";
import ChevronRightIcon from "@mui/icons-material/ChevronRight";
import ExpandMoreIcon from "@mui/icons-material/ExpandMore";
import { useId, useState, type ReactNode } from "react";
import { joinClassNames } from "./kit-model";

export type FrameDensity = "normal" | "compact" | "roomy" | "none";

export interface FrameProps extends Omit<BoxProps, "title"> {
  title?: ReactNode;
  titleHelp?: ReactNode;
  headingAction?: ReactNode;
  density?: FrameDensity;
  headingSize?: "normal" | "small";
  surface?: boolean;
  collapsed?: boolean;
}

export function Frame({
  title,
  titleHelp,
  headingAction,
  density = "normal",
  headingSize = "normal",
  surface = false,
  collapsed = false,
  className,
  children,
  ...props
}: FrameProps) {
  const heading = title != null || titleHelp != null || headingAction != null;
  return (
    <Box
      component="fieldset"
      {...props}
      className={joinClassNames("xq-frame", className)}
      data-density={density}
      data-heading-size={headingSize}
      data-surface={String(surface)}
      data-collapsed={String(collapsed)}
    >
      {heading && (
        <legend>
          {title}
          {titleHelp}
          {headingAction}
        </legend>
      )}
      {children}
    </Box>
  );
}

export interface CollapsibleFrameProps extends Omit<FrameProps, "title"> {
  title: ReactNode;
  defaultExpanded?: boolean;
  expanded?: boolean;
  onExpandedChange?: (expanded: boolean) => void;
  disabled?: boolean;
}

export function CollapsibleFrame({
  title,
  headingAction,
  defaultExpanded = false,
  expanded: controlled,
  onExpandedChange,
  disabled,
  className,
  children,
  ...props
}: CollapsibleFrameProps) {
  const [uncontrolled, setUncontrolled] = useState(defaultExpanded);
  const expanded = controlled ?? uncontrolled;
  const contentId = useId();
  const toggle = () => {
    const next = !expanded;
    if (controlled === undefined) setUncontrolled(next);
    onExpandedChange?.(next);
  };
  return (
    <Frame
      {...props}
      className={joinClassNames("xq-collapsible-frame", className)}
      collapsed={!expanded}
      headingAction={expanded ? headingAction : undefined}
      title={
        <button
          type="button"
          className="xq-frame-toggle"
          aria-expanded={expanded}
          aria-controls={contentId}
          disabled={disabled}
          onClick={toggle}
        >
          {expanded ? <ExpandMoreIcon fontSize="small" /> : <ChevronRightIcon fontSize="small" />}
          {title}
        </button>
      }
    >
      <div id={contentId} hidden={!expanded} inert={!expanded}>
        {children}
      </div>
    </Frame>
  );
}
