// What the monitoring pane shows apart from rendering: the entries of the subscription choice,
// the columns' texts, the shares of the two tables and the choices of the item dialog.
import { attributeName, attributesForNodeClass } from "../address-space";
import { sameItemsExceptValues } from "../shared/item-lists";
import type { DataChangeSettings } from "./monitoring";

export interface SubscriptionChoice {
  resource: number;
  text: string;
}

export function subscriptionChoices(
  subscriptions: readonly { resource: number; subscriptionId?: unknown }[],
  defaultSubscription: number | undefined,
): SubscriptionChoice[] {
  return subscriptions.map((entry) => ({
    resource: entry.resource,
    text: "#" + String(entry.subscriptionId ?? entry.resource) + (entry.resource === defaultSubscription ? " (Default)" : ""),
  }));
}

/** The Subscription column of an item: its subscription's server id, else its handle. */
export function subscriptionColumnText(
  subscriptions: readonly { resource: number; subscriptionId?: unknown }[],
  resource: number,
): string {
  const owner = subscriptions.find((entry) => entry.resource === resource);
  return String(owner?.subscriptionId ?? resource);
}

/**
 * What the subscription column shows, as one text: the items table takes new columns (and
 * draws every row again) only when this changes, not when a subscription changes otherwise.
 */
export function subscriptionColumnKey(subscriptions: readonly { resource: number; subscriptionId?: unknown }[]): string {
  return subscriptions.map((entry) => `${entry.resource}:${String(entry.subscriptionId ?? entry.resource)}`).join(",");
}

export const tableShare = { initial: 40, min: 25, max: 70 } as const;

/** The Subscriptions table's share after a divider move of `pixels` in a pane `height` high. */
export function movedTableShare(share: number, pixels: number, height: number): number {
  const next = height > 0 ? share + (pixels / height) * 100 : share;
  return Math.min(tableShare.max, Math.max(tableShare.min, next));
}

export { attributeName };

/** The attributes a node of the class has, in id order; the given one is always among them. */
export function attributeChoices(nodeClass: number, current?: number): { attributeId: number; name: string }[] {
  const ids = new Set(attributesForNodeClass(nodeClass));
  if (current !== undefined) ids.add(current);
  return [...ids].sort((a, b) => a - b).map((attributeId) => ({ attributeId, name: attributeName(attributeId) }));
}

export const deadbandChoices = [
  { value: 0, label: "None" },
  { value: 1, label: "Absolute" },
  { value: 2, label: "Percent" },
] as const;

export const timestampChoices = [
  { value: 0, label: "Source" },
  { value: 1, label: "Server" },
  { value: 2, label: "Both" },
  { value: 3, label: "Neither" },
] as const;

export const monitoringModeChoices = [
  { value: 0, label: "Disabled" },
  { value: 1, label: "Sampling" },
  { value: 2, label: "Reporting" },
] as const;

/** The subscription an item dialog sends: the chosen one, else the default, else the first. */
export function itemSubscription(
  settings: Pick<DataChangeSettings, "subscription">,
  subscriptions: readonly { resource: number }[],
  defaultSubscription: number | undefined,
): number | undefined {
  const listed = (resource: number | undefined) => resource !== undefined && subscriptions.some((entry) => entry.resource === resource);
  if (listed(settings.subscription)) return settings.subscription;
  if (listed(defaultSubscription)) return defaultSubscription;
  return subscriptions[0]?.resource;
}

/** The first entry when the selection is gone, so a table never points at a removed row. */
export function keptSelection(entries: readonly { resource: number }[], selected: number | undefined): number | undefined {
  return entries.some((entry) => entry.resource === selected) ? selected : entries[0]?.resource;
}

/**
 * The rows the items table is handed for `items`: the row it had for an item that changed in
 * its value alone stays the same object, so that rows added or removed around it, or a value
 * that came with them, do not draw it again (the value cells follow the values themselves).
 */
export function keptItemRows<T extends { resource: number }>(items: readonly T[], before: readonly T[]): readonly T[] {
  if (sameItemsExceptValues(items, before)) return before;
  const previous = new Map<number, T>();
  for (const row of before) previous.set(row.resource, row);
  let kept = 0;
  const rows = items.map((item) => {
    const row = previous.get(item.resource);
    if (row === undefined || row === item || !sameItemsExceptValues([item], [row])) return item;
    kept += 1;
    return row;
  });
  return kept === 0 ? items : rows;
}

// An index is an unsigned 32-bit number on the wire; a longer one would be cut, not refused.
const largestIndex = 4294967295;

export const indexRangeSyntaxMessage =
  "Enter the index range as indexes or low:high ranges separated by commas, such as 3, 0:9 or 0:1,2:4.";

/**
 * Why the server would refuse this index range, in a sentence; undefined when it is well formed
 * (an empty range selects the whole value). Whether it fits the value only the server can tell.
 */
export function indexRangeProblem(text: string): string | undefined {
  if (text === "") return undefined;
  for (const dimension of text.split(",")) {
    const match = /^(\d+)(?::(\d+))?$/.exec(dimension);
    if (!match) return indexRangeSyntaxMessage;
    const [, low, high] = match;
    const tooLarge = [low, high].find((index) => index !== undefined && Number(index) > largestIndex);
    if (tooLarge !== undefined) return `The index ${tooLarge} is larger than the largest index, ${largestIndex}.`;
    if (high !== undefined && Number(low) >= Number(high)) return `In ${dimension} the first index must be lower than the second.`;
  }
  return undefined;
}
