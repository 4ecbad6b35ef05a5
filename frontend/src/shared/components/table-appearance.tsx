// One column-header look for data grids and plain tables, so a grid and a value table beside it
// read as the same kind of table.
import SvgIcon, { type SvgIconProps } from "@mui/material/SvgIcon";
import { alpha } from "@mui/material/styles";

export interface TableHeaderAppearance {
  typography: { fontWeight: number; fontSize: number; lineHeight: number };
  header: {
    fontWeight: number;
    fontSize: number;
    lineHeight: number;
    color: string;
    backgroundColor: string;
    paddingLeft: number;
    paddingRight: number;
  };
  separatorColor: string;
  separator: Record<string, unknown>;
}

export function tableHeaderAppearance(textColor: string, backgroundColor: string): TableHeaderAppearance {
  const typography = { fontWeight: 400, fontSize: 13, lineHeight: 1.4 };
  const separatorColor = alpha(textColor, 0.26);
  return {
    typography,
    header: { ...typography, color: textColor, backgroundColor, paddingLeft: 10, paddingRight: 10 },
    separatorColor,
    separator: {
      color: separatorColor,
      opacity: 1,
      transition: "color 120ms ease",
      '&:hover, &:focus-visible, &[data-resizing="true"], &.MuiDataGrid-columnSeparator--resizing': {
        color: textColor,
        outline: "none",
      },
      "& .xq-table-resize-icon rect": { width: 1, x: 11.5, rx: 0.5 },
    },
  };
}

/** The column-resize glyph: a single hairline, coloured by the separator around it. */
export function TableResizeIcon({ className, ...props }: SvgIconProps) {
  return (
    <SvgIcon
      {...props}
      className={className ? `xq-table-resize-icon ${className}` : "xq-table-resize-icon"}
      viewBox="0 0 24 24"
    >
      <rect x={11.5} y={0} width={1} height={24} rx={0.5} />
    </SvgIcon>
  );
}
