import { describe, expect, it } from "vitest";
import {
  clampMaxValues,
  emptyHistory,
  feedbackText,
  historyColumnWidths,
  historyOrder,
  historyPage,
  historyRequest,
  historyRows,
  initialHistorySettings,
  invalidIntervalMessage,
  localDateTimeText,
  moreAvailableText,
  nothingLoadedText,
  pageCut,
  pointLostText,
  selectVariableText,
  utcText,
  withFailure,
  withPage,
  withPointLost,
  type HistoryOrder,
  type HistoryPage,
  type HistoryRow,
  type HistoryState,
} from "./history";

describe("the request of a page", () => {
  it.each([
    [0, 1],
    [-5, 1],
    [Number.NaN, 1],
    [2.9, 2],
    [0.5, 1],
    [10000, 10000],
    [25000, 10000],
  ])("maximum values %d are sent as %d", (entered, sent) => {
    expect(clampMaxValues(entered)).toBe(sent);
  });

  it("reads local date-time texts back as local times and sends UTC", () => {
    const moment = Date.UTC(2026, 11, 19, 8, 30, 15);
    const local = localDateTimeText(moment);
    expect(local).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$/);
    expect(utcText(local)).toBe("2026-12-19T08:30:15.000Z");
    // A datetime-local field edited without seconds still reads.
    expect(utcText(local.slice(0, 16))).toBe("2026-12-19T08:30:00.000Z");
  });

  it.each(["", "yesterday", "2026-13-40T99:99"])("refuses the time text %j with a sentence", (text) => {
    expect(() => utcText(text)).toThrow(invalidIntervalMessage);
  });

  it("starts with the last hour, 1000 values and both timestamps", () => {
    const now = Date.UTC(2026, 0, 1, 12);
    const settings = initialHistorySettings(now);
    expect(utcText(settings.start)).toBe("2026-01-01T11:00:00.000Z");
    expect(utcText(settings.end)).toBe("2026-01-01T12:00:00.000Z");
    expect(settings).toMatchObject({ maxValues: 1000, timestampsToReturn: 2, returnBounds: false, indexRange: "" });
  });

  it("carries the continuation point only when it is given, and the release flag only when releasing", () => {
    const settings = { ...initialHistorySettings(Date.UTC(2026, 0, 1, 12)), maxValues: 0 };
    const first = historyRequest("ns=1;s=Historized", settings);
    expect(first).toEqual({
      operation: "HistoryReadRaw",
      nodeId: "ns=1;s=Historized",
      startTime: "2026-01-01T11:00:00.000Z",
      endTime: "2026-01-01T12:00:00.000Z",
      maxValues: 1,
      returnBounds: false,
      timestampsToReturn: 2,
      indexRange: "",
    });
    expect(historyRequest("n", settings, "AAE=")).toMatchObject({ continuationPoint: "AAE=" });
    expect(historyRequest("n", settings, "AAE=")).not.toHaveProperty("releaseContinuationPoint");
    expect(historyRequest("n", settings, "AAE=", true)).toMatchObject({ continuationPoint: "AAE=", releaseContinuationPoint: true });
  });
});

describe("the answer of a page", () => {
  it.each<[string, Parameters<typeof historyPage>[0], HistoryPage | string]>([
    ["a page with a point", { handle: 1, serviceResult: 0, result: { values: [{}], truncated: true, continuationPoint: "AQ==" } }, { values: [{}], truncated: true, continuationPoint: "AQ==" }],
    ["an empty Good page (the server's GoodNoData)", { handle: 1, serviceResult: 0, result: { values: [], truncated: false, continuationPoint: "" } }, { values: [], truncated: false, continuationPoint: undefined }],
    ["truncated only when exactly true", { handle: 1, serviceResult: 0, result: { values: "x", truncated: "true" } }, { values: [], truncated: false, continuationPoint: undefined }],
    ["a Bad status", { handle: 1, serviceResult: 0x80720000, result: {} }, "Historical read failed: BadHistoryOperationUnsupported (0x80720000)"],
    ["no answer", undefined, "Historical read failed: BadUnexpectedError (0x80010000)"],
    ["an answer without result", { handle: 1, serviceResult: 0 }, "Historical read failed: Good (0x00000000)"],
  ])("%s", (_name, answer, expected) => {
    if (typeof expected === "string") expect(() => historyPage(answer)).toThrow(expected);
    else expect(historyPage(answer)).toEqual(expected);
  });
});

describe("cut pages", () => {
  const values = (count: number) => Array.from({ length: count }, (_unused, index) => ({ Value: index }));
  it.each<[string, HistoryPage, number, ReturnType<typeof pageCut>]>([
    ["a whole last page", { values: values(3), truncated: false }, 10, undefined],
    ["a full page with a point", { values: values(10), truncated: true, continuationPoint: "AQ==" }, 10, undefined],
    ["cut at the maximum with nothing to resume", { values: values(10), truncated: true }, 10, { kept: 10, resumable: false }],
    ["cut at the size bound with a point", { values: values(4), truncated: true, continuationPoint: "AQ==" }, 10, { kept: 4, resumable: true }],
  ])("%s", (_name, page, maxValues, expected) => {
    expect(pageCut(page, maxValues)).toEqual(expected);
  });

  it("keeps telling that the list is incomplete after Load more, until a fresh read", () => {
    const cut = withPage(emptyHistory, { values: values(4), truncated: true, continuationPoint: "AQ==" }, 10, false);
    const more = withPage(cut, { values: values(2), truncated: false }, 10, true);
    expect(more.values).toHaveLength(6);
    expect(more.cut).toEqual({ kept: 4, resumable: true });
    expect(more.continuationPoint).toBeUndefined();
    const fresh = withPage(more, { values: values(2), truncated: false }, 10, false);
    expect(fresh.cut).toBeUndefined();
    expect(fresh.values).toHaveLength(2);
  });
});

describe("a failed read", () => {
  const values = (count: number) => Array.from({ length: count }, (_unused, index) => ({ Value: index }));
  const cut = withPage(emptyHistory, { values: values(4), truncated: true, continuationPoint: "AQ==" }, 10, false);
  it.each<[string, HistoryState | undefined, number, string, boolean]>([
    ["a fresh read", undefined, 0, "Historical read failed: x", false],
    ["a Load more with nothing loaded", emptyHistory, 0, "Historical read failed: x", false],
    ["a Load more after cut pages", cut, 4, "Historical read failed: x. The values loaded before it are kept.", true],
  ])("%s", (_name, loaded, kept, error, stillCut) => {
    const state = withFailure("Historical read failed: x", loaded);
    expect(state.values).toHaveLength(kept);
    expect(state.error).toBe(error);
    expect(state.continuationPoint).toBeUndefined();
    expect(state.cut !== undefined).toBe(stillCut);
  });
});

describe("a connection lost while more values are available", () => {
  const values = (count: number) => Array.from({ length: count }, (_unused, index) => ({ Value: index }));
  it.each<[string, HistoryState, string]>([
    // Without the sentence the pages left would read as the whole interval.
    ["more available", withPage(emptyHistory, { values: values(3), truncated: true, continuationPoint: "AQ==" }, 3, false), pointLostText],
    ["the last page loaded", withPage(emptyHistory, { values: values(3), truncated: false }, 10, false), ""],
    ["a failure already said", { ...withFailure("Historical read failed: x", withPage(emptyHistory, { values: values(3), truncated: false }, 10, false)), continuationPoint: "AQ==" },
      "Historical read failed: x. The values loaded before it are kept."],
  ])("%s", (_name, state, expected) => {
    const lost = withPointLost(state);
    expect(lost.values).toHaveLength(3);
    expect(lost.continuationPoint).toBeUndefined();
    expect(feedbackText(lost, true, false)).toBe(expected);
  });
});

describe("the feedback line", () => {
  const loaded = withPage(emptyHistory, { values: [{}], truncated: true, continuationPoint: "AQ==" }, 1, false);
  it.each([
    ["not a Variable", emptyHistory, false, false, selectVariableText],
    ["not a Variable, even with an error", withFailure("Historical read failed: x"), false, false, selectVariableText],
    ["an error", withFailure("Historical read failed: x"), true, false, "Historical read failed: x"],
    ["a point held", loaded, true, false, moreAvailableText],
    ["nothing loaded", emptyHistory, true, false, nothingLoadedText],
    ["nothing loaded while reading", emptyHistory, true, true, ""],
    ["the last page loaded", withPage(emptyHistory, { values: [{}], truncated: false }, 1, false), true, false, ""],
  ])("%s", (_name, state, isVariable, busy, expected) => {
    expect(feedbackText(state, isVariable, busy)).toBe(expected);
  });
});

describe("the widths of the table's columns", () => {
  const total = (w: ReturnType<typeof historyColumnWidths>) => w.source + w.server + w.status + w.valueMinimum;

  it.each([
    ["not laid out yet", 0, { source: 210, server: 210, status: 190, valueMinimum: 300 }],
    ["wide", 1600, { source: 210, server: 210, status: 190, valueMinimum: 300 }],
    ["just wide enough", 926, { source: 210, server: 210, status: 190, valueMinimum: 300 }],
    // The pane of a 1180 × 760 window: only Value gives up some of its share.
    ["a 1180 px window's pane", 876, { source: 210, server: 210, status: 190, valueMinimum: 250 }],
    ["too narrow for anything to fit", 300, { source: 162, server: 162, status: 110, valueMinimum: 100 }],
  ])("%s (%d px)", (_name, available, widths) => {
    expect(historyColumnWidths(available)).toEqual(widths);
  });

  it("keeps Value on screen down to the least widths, shrinking the others alike", () => {
    // 556 px is the pane of an 860 × 560 window.
    for (const available of [556, 600, 700, 745, 800]) {
      const widths = historyColumnWidths(available);
      expect(total(widths), `at ${available} px`).toBeLessThanOrEqual(available - 16);
      expect(widths.valueMinimum).toBeGreaterThanOrEqual(100);
      expect(widths.source).toBeGreaterThanOrEqual(162);
      expect(widths.status).toBeGreaterThanOrEqual(110);
      expect(widths.source).toBe(widths.server);
    }
    const narrower = historyColumnWidths(600);
    const wider = historyColumnWidths(700);
    expect(narrower.source).toBeLessThan(wider.source);
    expect(narrower.status).toBeLessThan(wider.status);
  });
});

describe("the table's rows and their order across Load more", () => {
  // Pages of values with repeated, missing and picosecond-marked timestamps, out of order.
  const value = (source: string | undefined, index: number) => ({
    Value: index,
    ...(source === undefined ? {} : { SourceTimestamp: source }),
    ...(index % 7 === 3 ? { SourcePicoseconds: 5 } : {}),
    ServerTimestamp: `2026-01-01T00:00:${String(59 - (index % 60)).padStart(2, "0")}Z`,
  });
  const sourceAt = (index: number) =>
    index % 11 === 0 ? undefined : `2026-01-01T00:${String((index * 37) % 60).padStart(2, "0")}:00${index % 5 === 0 ? ".5" : ""}Z`;
  const pages = [40, 1, 0, 25, 60].reduce<unknown[][]>((all, size) => {
    const start = all.flat().length;
    return [...all, Array.from({ length: size }, (_, at) => value(sourceAt(start + at), start + at))];
  }, []);
  const key = (field: "source" | "server") => (row: HistoryRow) => row[field];
  // What a sort of every row at once gives: by text, a missing timestamp first, equal texts in
  // the order they came.
  const wholeOrder = (rows: readonly HistoryRow[], field: "source" | "server", descending: boolean) => {
    const rank = (text: string) => (text === "—" ? "" : "\u0001" + text);
    return rows
      .map((row, index) => ({ text: rank(row[field]), index }))
      .sort((a, b) => (a.text === b.text ? a.index - b.index : (a.text < b.text ? -1 : 1) * (descending ? -1 : 1)))
      .map((entry) => entry.index);
  };

  it.each([
    ["source", true],
    ["source", false],
    ["server", true],
    ["server", false],
  ] as const)("by %s (descending %s) each appended page is merged into the order a whole sort gives", (field, descending) => {
    let values: unknown[] = [];
    let built: { values: readonly unknown[]; rows: readonly HistoryRow[] } | undefined;
    let order: HistoryOrder | undefined;
    for (const page of pages) {
      values = [...values, ...page];
      const rows = historyRows(built, values);
      if (built && built.rows.length > 0) expect(rows.slice(0, built.rows.length).every((row, at) => row === built!.rows[at])).toBe(true);
      built = { values, rows };
      order = historyOrder(order, rows, field, descending, key(field));
      expect(order.order).toEqual(wholeOrder(rows, field, descending));
    }
    expect(built!.rows.map((row) => row.id)).toEqual(values.map((_, index) => index));
    expect(built!.rows.map((row) => row.data)).toEqual(values);
  });

  it("writes the timestamps as the details show them and starts over on a new read", () => {
    const first = historyRows(undefined, [value("2026-01-01T00:00:00Z", 3), value(undefined, 4), 7]);
    expect(first.map((row) => row.source)).toEqual(["2026-01-01T00:00:00Z + 5 ps", "—", "—"]);
    expect(first[0].server).toBe("2026-01-01T00:00:56Z");
    const sorted = historyOrder(undefined, first, "source", true, key("source"));
    // A fresh read: other values, none of the old rows or their order kept.
    const fresh = [value("2026-02-01T00:00:00Z", 0), value("2026-01-01T00:00:00Z", 1)];
    const rows = historyRows({ values: [first[0].data, first[1].data, 7], rows: first }, fresh);
    expect(rows.map((row) => row.data)).toEqual(fresh);
    expect(rows.every((row) => !first.includes(row))).toBe(true);
    expect(historyOrder(sorted, rows, "source", true, key("source")).order).toEqual([0, 1]);
    // Another field or direction sorts again.
    expect(historyOrder(sorted, first, "source", false, key("source")).order).toEqual([1, 2, 0]);
  });
});
