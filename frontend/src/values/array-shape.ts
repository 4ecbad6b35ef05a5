// Resizing arrays and matrices: the checks of the shape editor and the resize itself.
import { arrayAllowed, scalarAllowed, validateShape, type ValueConstraint } from "./typed-value";

export const maximumEditorDimensions = 64;
export const maximumEnlargement = 10000;
export const arrayPageSize = 20;

/** The count is fixed by a positive value rank; -3 means one dimension. */
export function fixedDimensionCount(constraint: ValueConstraint | undefined): number | undefined {
  if (!constraint) return undefined;
  if (constraint.valueRank > 0) return constraint.valueRank;
  return constraint.valueRank === -3 ? 1 : undefined;
}

/** Changing the count adds sizes of 1, or folds the removed sizes into the last kept one. */
export function changeDimensionCount(sizes: readonly string[], count: number): string[] {
  if (count >= sizes.length) return [...sizes, ...Array.from({ length: count - sizes.length }, () => "1")];
  const kept = sizes.slice(0, count);
  const folded = sizes.slice(count - 1).reduce((product, size) => product * (Number(size) || 0), 1);
  kept[count - 1] = String(folded);
  return kept;
}

const uint32Text = /^[0-9]+$/;

/** The first reason the drafted shape cannot be applied, or undefined. */
export function arrayShapeProblem(
  countText: string,
  sizes: readonly string[],
  currentLength: number,
  currentCount: number,
  constraint: ValueConstraint | undefined,
): string | undefined {
  const count = Number(countText);
  const countLimit = Math.max(maximumEditorDimensions, currentCount);
  if (!uint32Text.test(countText) || count < 1 || count > countLimit) {
    return "Dimension count must be a positive integer (up to 64 in this editor)";
  }
  const fixed = fixedDimensionCount(constraint);
  if (fixed !== undefined && count !== fixed) return `ValueRank requires ${fixed} ${fixed === 1 ? "dimension" : "dimensions"}`;
  if (!sizes.every((size) => uint32Text.test(size) && Number(size) <= 4294967295)) {
    return "Each dimension size must be a non-negative UInt32 integer";
  }
  const dimensions = sizes.map(Number);
  const product = dimensions.reduce((total, size) => total * size, 1);
  if (!Number.isSafeInteger(product) || (product > currentLength && product > maximumEnlargement)) {
    return "Resize to at most 10,000 elements at a time";
  }
  // A sparse array stands in for the resized value: only its length matters to the shape check.
  const errors = validateShape(new Array<unknown>(product), constraint, dimensions).errors;
  return errors.find((message) => !message.startsWith("Dimensions describe"));
}

/** Keeps the first elements and appends defaults up to the new element count. */
export function resizeArray<T>(elements: readonly T[], dimensions: readonly number[], makeDefault: () => T): T[] {
  const count = dimensions.reduce((total, size) => total * size, 1);
  const next = elements.slice(0, count);
  while (next.length < count) next.push(makeDefault());
  return next;
}

/** The visible rows of a page; the table never renders more than one page of a large array. */
export function pageWindow(length: number, page: number): { start: number; end: number; pages: number } {
  const pages = Math.max(1, Math.ceil(length / arrayPageSize));
  const current = Math.min(Math.max(0, page), pages - 1);
  return { start: current * arrayPageSize, end: Math.min(length, (current + 1) * arrayPageSize), pages };
}

/** How many structure columns fit: one per 160 pixels after the 80-pixel index, 1 to 12. */
export function visibleColumnCount(width: number): number {
  return Math.min(12, Math.max(1, Math.floor((width - 80) / 160)));
}

/** A value is array-shaped when it is an array, or a null standing for one. */
export function isArrayShaped(value: unknown, dimensions: readonly number[] | undefined, constraint?: ValueConstraint): boolean {
  if (Array.isArray(value)) return true;
  if (value !== null) return false;
  return (dimensions !== undefined && dimensions.length > 0) || (arrayAllowed(constraint) && !scalarAllowed(constraint));
}
