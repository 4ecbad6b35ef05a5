// Comparisons of monitored-item lists. Values change many times a second while the items
// themselves rarely do, so views and writers that care only about the items skip a list that
// differs from the one before in its values alone.

/** Two item lists alike in everything but their values: the same items, in order, with the same members. */
export function sameItemsExceptValues(a: readonly object[], b: readonly object[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let index = 0; index < a.length; index += 1) {
    const next = a[index] as Record<string, unknown>;
    const before = b[index] as Record<string, unknown>;
    if (next === before) continue;
    const keys = Object.keys(next);
    const valueKeys = ("value" in next ? 1 : 0) - ("value" in before ? 1 : 0);
    if (keys.length - valueKeys !== Object.keys(before).length) return false;
    for (const key of keys) {
      if (key !== "value" && (next[key] !== before[key] || !(key in before))) return false;
    }
  }
  return true;
}
