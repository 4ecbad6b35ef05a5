// Tables draw 28 px rows under 32 px headers. The data grid scales its row and header heights by
// the density factor (compact = 0.7), so the heights handed to it are the drawn heights divided
// by that factor.
export const gridDensity = "compact" as const;

export const gridDensityFactors = { compact: 0.7, standard: 1, comfortable: 1.3 } as const;

export const tableRowHeight = 28;
export const tableHeaderHeight = 32;

export const gridRowHeight = Math.round(tableRowHeight / gridDensityFactors[gridDensity]);
export const gridHeaderHeight = Math.round(tableHeaderHeight / gridDensityFactors[gridDensity]);
