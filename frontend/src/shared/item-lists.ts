// Comparisons of monitored-item lists. Values change many times a second while the items
// themselves rarely do, so views and writers that care only about the items skip a list that
// differs from the one before in its values alone.

/** Two item lists alike in everything but their values: the same items, in order, with the same members. */
export function sameItemsExceptValues(a: readonly object[], b: readonly object[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  // Called for every store write while values flow (many a second, over every item), so the
  // members are walked in place rather than listed.
  for (let index = 0; index < a.length; index += 1) {
    const next = a[index] as Record<string, unknown>;
    const before = b[index] as Record<string, unknown>;
    if (next === before) continue;
    let members = 0;
    for (const key in next) {
      if (key === "value") continue;
      if (next[key] !== before[key] || !(key in before)) return false;
      members += 1;
    }
    for (const key in before) {
      if (key !== "value") members -= 1;
    }
    if (members !== 0) return false;
  }
  return true;
}
