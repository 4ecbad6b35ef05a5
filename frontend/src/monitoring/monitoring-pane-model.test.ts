import { describe, expect, it } from "vitest";
import {
  attributeChoices,
  indexRangeProblem,
  indexRangeSyntaxMessage,
  itemSubscription,
  keptItemRows,
  movedTableShare,
  subscriptionChoices,
  subscriptionColumnKey,
  subscriptionColumnText,
} from "./monitoring-pane-model";

const subscriptions = [
  { resource: 10, subscriptionId: 7 },
  { resource: 11, subscriptionId: 8 },
];

describe("monitoring pane model", () => {
  it.each([
    ["a move within the limits", 40, 50, 500, 50],
    ["a move past the top", 30, -100, 500, 25],
    ["a move past the bottom", 60, 200, 500, 70],
    ["a pane without height", 40, 50, 0, 40],
  ])("moves the divider: %s", (_case, share, pixels, height, expected) => {
    expect(movedTableShare(share, pixels, height)).toBe(expected);
  });

  it("names subscriptions by their server id and marks the default", () => {
    expect(subscriptionChoices(subscriptions, 11).map((choice) => choice.text)).toEqual(["#7", "#8 (Default)"]);
    expect(subscriptionColumnText(subscriptions, 11)).toBe("8");
    expect(subscriptionColumnText(subscriptions, 99)).toBe("99");
  });

  it.each([
    ["the chosen one", 11, 10, 11],
    ["the default when the chosen one is gone", 42, 10, 10],
    ["the first without a default", undefined, undefined, 10],
  ])("sends an item to %s", (_case, chosen, fallback, expected) => {
    expect(itemSubscription({ subscription: chosen }, subscriptions, fallback)).toBe(expected);
    expect(itemSubscription({ subscription: chosen }, [], fallback)).toBeUndefined();
  });

  it("offers the attributes of the node's class", () => {
    expect(attributeChoices(4).map((entry) => entry.name)).toContain("Executable");
    expect(attributeChoices(4).map((entry) => entry.name)).not.toContain("Value");
    expect(attributeChoices(1, 13).map((entry) => entry.attributeId)).toContain(13);
  });

  it("changes the subscription column's key only with what the column shows", () => {
    const key = subscriptionColumnKey(subscriptions);
    expect(subscriptionColumnKey(subscriptions.map((entry) => ({ ...entry, publishingInterval: 1000 })))).toBe(key);
    expect(subscriptionColumnKey([subscriptions[0], { resource: 11, subscriptionId: 9 }])).not.toBe(key);
    expect(subscriptionColumnKey([{ resource: 10 }])).not.toBe(subscriptionColumnKey([{ resource: 11 }]));
  });

  it("keeps an item's row while the item changes in its value alone, whatever is listed around it", () => {
    const item = (resource: number, value: number, label = "") => ({ resource, subscription: 1, nodeId: "ns=2;i=" + resource, label, value: { Value: value } });
    const before = [item(1, 1), item(2, 1), item(3, 1)];
    // Values alone: the rows as they were.
    expect(keptItemRows([item(1, 2), item(2, 2), item(3, 2)], before)).toBe(before);
    // Rows added behind and one removed: the others keep their objects, though their values moved.
    const grown = keptItemRows([item(1, 5), item(3, 5), item(4, 5)], before);
    expect(grown[0]).toBe(before[0]);
    expect(grown[1]).toBe(before[2]);
    expect(grown[2]).toEqual(item(4, 5));
    // An item changed in what its row shows is a new row.
    const relabelled = keptItemRows([item(1, 1, "Flow"), item(2, 1), item(3, 1), item(4, 1)], before);
    expect(relabelled[0]).toEqual(item(1, 1, "Flow"));
    expect(relabelled[1]).toBe(before[1]);
    // A list with nothing to keep is taken as it is.
    const fresh = [item(7, 1)];
    expect(keptItemRows(fresh, before)).toBe(fresh);
  });

  // What the server's parser would refuse is refused in the field; the rest is the server's to judge.
  it.each([
    ["nothing, the whole value", "", undefined],
    ["one index", "3", undefined],
    ["a range", "0:9", undefined],
    ["dimensions of a matrix", "0:1,2,3:4", undefined],
    ["the largest index", "4294967294:4294967295", undefined],
    ["letters", "abc", indexRangeSyntaxMessage],
    ["a range backwards", "5:2", "In 5:2 the first index must be lower than the second."],
    ["a range of one index", "2:2", "In 2:2 the first index must be lower than the second."],
    ["a backwards range in a later dimension", "0:1,7:3", "In 7:3 the first index must be lower than the second."],
    ["a negative index", "-1", indexRangeSyntaxMessage],
    ["an open range", "2:", indexRangeSyntaxMessage],
    ["an empty dimension", "1,,2", indexRangeSyntaxMessage],
    ["a trailing comma", "1,", indexRangeSyntaxMessage],
    ["spaces", "0 : 9", indexRangeSyntaxMessage],
    ["three bounds", "1:2:3", indexRangeSyntaxMessage],
    ["an index past 32 bits", "0:4294967296", "The index 4294967296 is larger than the largest index, 4294967295."],
  ])("checks an index range: %s", (_case, text, problem) => {
    expect(indexRangeProblem(text)).toBe(problem);
  });
});
