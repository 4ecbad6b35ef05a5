export * from "./application-tokens";
export * from "./torvan-visual-tokens";
export * from "../../shared/components/grid-density";
export * from "../../shared/components/table-appearance";
export * from "./theme";
export * from "./appearance-mode";
export { default as CssBaseline } from "@mui/material/CssBaseline";
