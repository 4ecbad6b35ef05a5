import { describe, expect, it } from "vitest";
import { checkNotificationBatch, type DataChangeNotification } from "../bridge/messages";
import { parseBridgeMessageJson, valueJsonTransport } from "../bridge/value-json-transport";
import { copiesOnNativeSide, dataValueDocument } from "../values";
import { dataValueText, shortTimestamp, staleMarkTitle, staleValueText, typedDataValueRows } from "./value-rows";

describe("stale values", () => {
  it.each([
    [{ Value: 1, SourceTimestamp: "2026-12-27T07:12:03.1234567Z", ServerTimestamp: "2026-12-27T07:12:04Z" }, "Good · 07:12:03"],
    [{ Value: 1, ServerTimestamp: "2026-12-27T07:12:04Z" }, "Good · 07:12:04"],
    [{ Value: 1, Status: { Code: 2150891520, Symbol: "BadNodeIdUnknown" } }, "BadNodeIdUnknown"],
    [{ Value: 1, SourceTimestamp: "" }, "Good"],
  ])("%j shows %j", (dataValue, text) => {
    expect(staleValueText(dataValue)).toBe(text);
  });

  it.each([
    ["2026-12-27T07:12:03Z", "2026-12-27 07:12:03 UTC"],
    ["2026-12-27T07:12:03.5Z", "2026-12-27 07:12:03 UTC"],
    ["yesterday", "yesterday"],
  ])("writes %j as %j", (iso, text) => {
    expect(shortTimestamp(iso)).toBe(text);
  });

  it("says why the values are not live", () => {
    expect(staleMarkTitle({ reason: "silent", lastAnswerAt: "2026-12-27T07:12:03Z" })).toBe(
      "Stale: the server has not answered since 2026-12-27 07:12:03 UTC",
    );
    expect(staleMarkTitle({ reason: "silent", lastAnswerAt: null })).toBe("Stale: the server has not answered");
    expect(staleMarkTitle({ reason: "lost", lastAnswerAt: null })).toBe("Not live: the connection was lost");
  });
});

describe("a data change of a large value", () => {
  // As the native side writes the items: the first part as the value, the summary beside it.
  const message = (value: string, preview: string, numberTexts = ',"numberTexts":true') =>
    `{"kind":"notification","payload":[{"type":"dataChange","monitoredItem":7,"value":${value},"preview":${preview}${numberTexts}}]}`;
  const received = (text: string) => {
    const parsed = parseBridgeMessageJson(text) as { payload: unknown };
    const [item] = checkNotificationBatch(parsed.payload) as DataChangeNotification[];
    return item;
  };

  it.each([
    [
      message('{"UaType":11,"Value":[0.0,0.25,0.5],"SourceTimestamp":"2026-12-27T07:12:03Z"}', '{"summary":"Double[1000000]","length":1000000,"shown":3}'),
      "Double[1000000] [0.0, 0.25, 0.5, … 999997 more]",
    ],
    [
      // Digits the doubles give back as written are not recorded: the elements still show.
      message('{"UaType":11,"Value":[0,0.25,1e+300]}', '{"summary":"Double[1000000]","length":1000000,"shown":3}', ""),
      "Double[1000000] [0, 0.25, 1e+300, … 999997 more]",
    ],
    [
      message('{"UaType":15,"Value":"AAECAw=="}', '{"summary":"ByteString, 16 MiB","length":16777216,"shown":4}'),
      "ByteString, 16 MiB · 00 01 02 03 …",
    ],
  ])("shows its summary and keeps its first part's digits: %s", (text, shown) => {
    const item = received(text);
    expect(Object.keys(item).filter((key) => key !== "numberTexts")).toEqual(["type", "monitoredItem", "value"]);
    expect(dataValueText(item.value)).toBe(shown);
    expect(typedDataValueRows(item.value).find((row) => row.label === "Value")?.value).toBe(shown);
    // The details and their Copy: a preview, copied through the native side from the item's node.
    const document = dataValueDocument(item.value);
    expect(document.preview?.summary).toBe(shown.split(/ [[·]/)[0]);
    expect(Object.keys(document.value)).not.toContain("preview");
    expect(copiesOnNativeSide(document)).toBe(true);
    // The mirror to the Data Change window passes the value on as JSON.
    expect(dataValueText(parseBridgeMessageJson(valueJsonTransport(item.value)))).toBe(shown);
  });

  it("leaves a small value as it came", () => {
    const item = received('{"kind":"notification","payload":[{"type":"dataChange","monitoredItem":7,"value":{"UaType":11,"Value":[0.0,0.25]}}]}');
    expect(dataValueText(item.value)).toBe("Double[2]");
    expect(dataValueDocument(item.value).preview).toBeUndefined();
  });
});
