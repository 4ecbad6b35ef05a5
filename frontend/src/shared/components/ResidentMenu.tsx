import { backdropClasses } from "@mui/material/Backdrop";
import Menu, { type MenuProps } from "@mui/material/Menu";
import { modalClasses } from "@mui/material/Modal";

// A menu opened again and again over a full window, such as a tree row's context menu, stays in
// the page once made. The page is painted on the CPU, and an overlay over the whole window that
// comes into the page or leaves it has the whole window painted anew, each card of a large graph
// included: 40 ms and more on a busy machine, as the menu opens and again as it closes. Closed,
// the menu keeps its overlay, transparent and letting the pointer through, and its paper is
// hidden by the paper's own transition: opening and closing then paint only the paper.
const residentSx = {
  [`&.${modalClasses.hidden}`]: { visibility: "visible", pointerEvents: "none" },
  // The backdrop is transparent: its fade would only have the whole window painted at each step.
  [`& > .${backdropClasses.root}`]: { visibility: "visible !important", opacity: "1 !important" },
} as const;

/** The kit's menu, kept in the page while closed so that opening and closing paint only itself. */
export function ResidentMenu({ sx, ...props }: MenuProps) {
  return <Menu keepMounted {...props} sx={[residentSx, ...(Array.isArray(sx) ? sx : [sx])]} />;
}
