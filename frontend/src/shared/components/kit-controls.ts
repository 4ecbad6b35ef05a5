// The kit's controls that the window's first frame does not draw, in a chunk of their own:
// menus (with the popover, modal and focus trap beneath them), tabs, the kit's buttons and the
// alerts of the feedback notes.
// Only `deferred-kit.tsx` imports this module, and only by a dynamic import.
export { default as Alert } from "@mui/material/Alert";
export { default as AlertTitle } from "@mui/material/AlertTitle";
export { default as Button } from "@mui/material/Button";
export { default as Divider } from "@mui/material/Divider";
export { default as IconButton } from "@mui/material/IconButton";
export { default as ListItemIcon } from "@mui/material/ListItemIcon";
export { default as ListItemText } from "@mui/material/ListItemText";
export { default as Menu } from "@mui/material/Menu";
export { default as MenuItem } from "@mui/material/MenuItem";
export { default as Tab } from "@mui/material/Tab";
export { default as TabScrollButton } from "@mui/material/TabScrollButton";
