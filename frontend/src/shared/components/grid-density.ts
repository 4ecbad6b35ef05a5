// The data grid scales its row and header heights by the density factor (compact = 0.7), so the
// heights handed to it are the drawn heights divided by that factor: 28 px rows, 32 px headers.
export const gridDensity = "compact" as const;

export const gridDensityFactors = { compact: 0.7, standard: 1, comfortable: 1.3 } as const;

export const gridRowHeight = Math.round(28 / gridDensityFactors[gridDensity]);
export const gridHeaderHeight = Math.round(32 / gridDensityFactors[gridDensity]);
