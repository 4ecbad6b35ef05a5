export * from "./ui";
export * from "./Common";
export * from "./DataTable";
export * from "./table-appearance";
export * from "./grid-density";
export { ConnectionArea } from "./ConnectionArea";
export { DisconnectedOverlay } from "./DisconnectedOverlay";
export { DialogMadeAhead } from "./DialogMadeAhead";
export { Tooltip, loadTooltipModule } from "./Tooltip";
