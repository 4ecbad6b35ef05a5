// Presentational building blocks of every pane: frames, option grids, menus and the views of a
// dialog. They carry the document stylesheet's class names, which give them their look.
import Box, { type BoxProps } from "@mui/material/Box";
import Button, { type ButtonProps } from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import DialogContent, { type DialogContentProps } from "@mui/material/DialogContent";
import FormControlLabel, { type FormControlLabelProps } from "@mui/material/FormControlLabel";
import IconButton, { type IconButtonProps } from "@mui/material/IconButton";
import ListSubheader from "@mui/material/ListSubheader";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Popover from "@mui/material/Popover";
import Typography from "@mui/material/Typography";
import InfoOutlinedIcon from "@mui/icons-material/InfoOutlined";
import {
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentPropsWithoutRef,
  type CSSProperties,
  type ReactNode,
} from "react";
import { Frame, type FrameProps } from "./frame";
import { choiceColumnsTemplate, joinClassNames } from "./kit-model";

export { CollapsibleFrame, Frame, type CollapsibleFrameProps, type FrameDensity, type FrameProps } from "./frame";

export function FieldRow({ className, ...props }: BoxProps) {
  return <Box {...props} className={joinClassNames("xq-field-row", className)} />;
}

export function FieldAction({ className, size = "small", variant = "outlined", ...props }: ButtonProps) {
  return (
    <Button {...props} size={size} variant={variant} className={joinClassNames("xq-field-action", className)} />
  );
}

export function CheckOption({ className, ...props }: FormControlLabelProps) {
  return <FormControlLabel {...props} className={joinClassNames("xq-check-option", className)} />;
}

export function Options({
  columns = "auto",
  className,
  ...props
}: BoxProps & { columns?: number | "auto" }) {
  return (
    <Box {...props} className={joinClassNames("xq-options", className)} data-columns={String(columns)} />
  );
}

export function JsonBlock({ className, ...props }: ComponentPropsWithoutRef<"pre">) {
  return <pre {...props} className={joinClassNames("xq-json xq-code-block", className)} />;
}

export interface Choice {
  id: string;
  label: ReactNode;
  accessibleLabel?: string;
  disabled?: boolean;
  title?: string;
  onSelect?: () => void;
}

export interface ChoiceRow {
  id: string;
  label: ReactNode;
  choices: readonly Choice[];
}

export interface ChoiceMenuProps {
  anchorEl: Element | null | undefined;
  onClose: () => void;
  label: string;
  id?: string;
  rows: readonly ChoiceRow[];
  showRowLabels?: boolean;
}

// One line per row (its label, then its choices) in a grid, so choices of the same position
// line up down the menu.
export function ChoiceMenu({ anchorEl, onClose, label, id, rows, showRowLabels = true }: ChoiceMenuProps) {
  const items: ReactNode[] = [];
  rows.forEach((row, index) => {
    const first = index === 0;
    if (showRowLabels) {
      items.push(
        <ListSubheader key={`${row.id}-label`} disableSticky data-first={first}>
          {row.label}
        </ListSubheader>,
      );
    }
    for (const choice of row.choices) {
      items.push(
        <MenuItem
          key={`${row.id}-${choice.id}`}
          aria-label={choice.accessibleLabel}
          disabled={choice.disabled}
          title={choice.title}
          onClick={choice.onSelect}
          data-first={first}
        >
          {showRowLabels ? choice.label : row.label}
        </MenuItem>,
      );
    }
  });
  return (
    <Menu
      open={anchorEl != null}
      anchorEl={anchorEl ?? null}
      onClose={onClose}
      slotProps={{
        list: {
          id,
          "aria-label": label,
          className: "xq-choice-menu",
          style: { "--xq-choice-columns": choiceColumnsTemplate(rows, showRowLabels) } as CSSProperties,
        },
      }}
    >
      {items}
    </Menu>
  );
}

export interface PresenceFrameProps extends Omit<FrameProps, "title"> {
  title: ReactNode;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  checkboxLabel?: string;
  disabled?: boolean;
}

// A frame for an optional part of a value: unchecked, the part is absent and its fields are
// out of reach.
export function PresenceFrame({
  title,
  checked,
  onCheckedChange,
  checkboxLabel,
  disabled,
  children,
  ...props
}: PresenceFrameProps) {
  return (
    <Frame
      {...props}
      collapsed={!checked}
      title={
        <FormControlLabel
          className="xq-frame-presence"
          label={title}
          disabled={disabled}
          control={
            <Checkbox
              size="small"
              checked={checked}
              onChange={(event) => onCheckedChange(event.target.checked)}
              slotProps={{ input: { "aria-label": checkboxLabel } }}
            />
          }
        />
      }
    >
      <div hidden={!checked} inert={!checked}>
        {children}
      </div>
    </Frame>
  );
}

export function DialogViewStack({ className, ...props }: ComponentPropsWithoutRef<"div">) {
  return <div {...props} className={joinClassNames("xq-dialog-view-stack", className)} />;
}

function focusable(view: HTMLElement, element: HTMLElement | null): element is HTMLElement {
  if (!element || !element.isConnected || !view.contains(element) || element === view) return false;
  const blocked = element.closest("[hidden], [inert]");
  return blocked === null || !view.contains(blocked);
}

// The views of a dialog overlap in one cell; switching views brings the user back to the field
// they left, and never strands the focus in a view that is gone.
export function DialogView({
  active,
  className,
  children,
  ...props
}: DialogContentProps & { active: boolean }) {
  const viewRef = useRef<HTMLDivElement>(null);
  const lastFocused = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const view = viewRef.current;
    if (!active || !view) return;
    const target = focusable(view, lastFocused.current) ? lastFocused.current! : view;
    target.focus({ preventScroll: true });
  }, [active]);
  return (
    <DialogContent
      {...props}
      ref={viewRef}
      className={joinClassNames("xq-dialog-view xq-scroll", className)}
      data-active={active}
      aria-hidden={!active}
      inert={!active}
      tabIndex={-1}
      onFocus={(event) => {
        if (event.target !== viewRef.current) lastFocused.current = event.target as HTMLElement;
        props.onFocus?.(event);
      }}
    >
      <div className="xq-dialog-grid">{children}</div>
    </DialogContent>
  );
}

export interface InfoButtonProps extends Omit<IconButtonProps, "children"> {
  label: string;
  children?: ReactNode;
}

export function InfoButton({ label, children, className, ...props }: InfoButtonProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const regionId = useId();
  return (
    <>
      <IconButton
        size="small"
        {...props}
        className={joinClassNames("xq-info-button", className)}
        aria-label={`About ${label.toLowerCase()}`}
        aria-expanded={anchor !== null}
        aria-controls={regionId}
        onClick={(event) => setAnchor(event.currentTarget)}
      >
        <InfoOutlinedIcon fontSize="inherit" />
      </IconButton>
      <Popover
        open={anchor !== null}
        anchorEl={anchor}
        onClose={() => setAnchor(null)}
        anchorOrigin={{ vertical: "bottom", horizontal: "right" }}
        transformOrigin={{ vertical: "top", horizontal: "right" }}
      >
        <Box id={regionId} role="region" aria-label={label} sx={{ p: 2, maxWidth: 420 }}>
          <Typography variant="body2" component="div">
            {children}
          </Typography>
        </Box>
      </Popover>
    </>
  );
}
