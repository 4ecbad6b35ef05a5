import { describe, expect, it } from "vitest";
import { shortTimestamp, staleMarkTitle, staleValueText } from "./value-rows";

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
