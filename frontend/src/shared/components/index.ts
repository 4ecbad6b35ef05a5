export * from "./ui";
export * from "./Common";
export * from "./table-appearance";
export * from "./grid-density";
