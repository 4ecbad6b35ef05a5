import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeOperation, OperationResult } from "../bridge/messages";
import { loadDataTable } from "../shared/components";
import { dataValueRows } from "../values";
import { HistoryPane } from "./HistoryPane";

// Counts the values turned into rows; the formatter itself runs as it is.
vi.mock("../values", async (original) => {
  const actual = await original<typeof import("../values")>();
  return { ...actual, dataValueRows: vi.fn(actual.dataValueRows) };
});

afterEach(cleanup);

const historized = { nodeId: "ns=1;s=Historized", nodeClass: 2 };
const other = { nodeId: "ns=1;s=Other", nodeClass: 2 };

const dataValue = (value: number) => ({
  UaType: 11,
  Value: value,
  SourceTimestamp: `2026-12-19T09:00:${String(value).padStart(2, "0")}.0000000Z`,
  ServerTimestamp: "2026-12-19T09:01:00.0000000Z",
});

// Answers pages of one value each from a list of ten, with a point while more are left; a
// release answers an empty page. Every request is kept for the assertions.
function fixture(answer?: (operation: BridgeOperation) => OperationResult | Promise<OperationResult>) {
  const sent: BridgeOperation[] = [];
  const page = (operation: BridgeOperation): OperationResult => {
    if (operation.releaseContinuationPoint) return { handle: 1, serviceResult: 0, result: { values: [], truncated: false, continuationPoint: "" } };
    const at = operation.continuationPoint ? Number(atob(operation.continuationPoint as string)) : 0;
    const more = at + 1 < 10;
    return {
      handle: 1,
      serviceResult: 0,
      result: { values: [dataValue(at)], truncated: more, continuationPoint: more ? btoa(String(at + 1)) : "" },
    };
  };
  const bridge = {
    sendOperations: vi.fn(async (operations: readonly BridgeOperation[]) => {
      sent.push(...operations);
      return Promise.all(operations.map((operation) => (answer ?? page)(operation)));
    }),
    subscribeNotifications: () => () => undefined,
  };
  return { bridge, sent };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
// One source timestamp per loaded value.
const rows = () => screen.queryAllByText(/^2026-12-19T09:00:\d\d/).length;

describe("HistoryPane", () => {
  it("pages with Load more and starts over with Read history after releasing the held point", async () => {
    const { bridge, sent } = fixture();
    render(<HistoryPane bridge={bridge} node={historized} enabled />);
    expect(screen.getByText("No historical values loaded.")).toBeTruthy();
    fireEvent.change(field("Maximum values"), { target: { value: "1" } });

    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    await screen.findByText("More values are available.");
    await waitFor(() => expect(rows()).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: "Load more" }));
    await waitFor(() => expect(rows()).toBe(2));
    expect(sent[1]).toMatchObject({ continuationPoint: btoa("1"), maxValues: 1 });

    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    await waitFor(() => expect(sent).toHaveLength(4));
    expect(sent[2]).toMatchObject({ nodeId: historized.nodeId, continuationPoint: btoa("2"), releaseContinuationPoint: true });
    expect(sent[3]).not.toHaveProperty("continuationPoint");
    await waitFor(() => expect(rows()).toBe(1));
  });

  it("forgets the held point when the connection goes, keeps the rows, and reads afresh once it is back", async () => {
    const { bridge, sent } = fixture();
    const view = render(<HistoryPane bridge={bridge} node={historized} enabled />);
    fireEvent.change(field("Maximum values"), { target: { value: "1" } });
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    await screen.findByText("More values are available.");

    view.rerender(<HistoryPane bridge={bridge} node={historized} enabled={false} />);
    view.rerender(<HistoryPane bridge={bridge} node={historized} enabled />);
    expect(screen.queryByText("More values are available.")).toBeNull();
    expect(rows()).toBe(1);
    expect((screen.getByRole("button", { name: "Load more" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    await screen.findByText("More values are available.");
    expect(sent).toHaveLength(2);
    expect(sent[1]).not.toHaveProperty("continuationPoint");
  });

  it("builds the rows of an appended page only, not again those loaded before", async () => {
    const { bridge } = fixture();
    render(<HistoryPane bridge={bridge} node={historized} enabled />);
    fireEvent.change(field("Maximum values"), { target: { value: "1" } });
    vi.mocked(dataValueRows).mockClear();
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    await waitFor(() => expect(rows()).toBe(1));
    for (let loaded = 2; loaded <= 4; loaded += 1) {
      fireEvent.click(screen.getByRole("button", { name: "Load more" }));
      await waitFor(() => expect(rows()).toBe(loaded));
    }
    expect(dataValueRows).toHaveBeenCalledTimes(4);
  });

  it("releases the old node's point when another Variable is selected, and drops a late page", async () => {
    let late: ((result: OperationResult) => void) | undefined;
    const { bridge, sent } = fixture();
    const view = render(<HistoryPane bridge={bridge} node={historized} enabled />);
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    await screen.findByText("More values are available.");

    bridge.sendOperations.mockImplementation(async (operations: readonly BridgeOperation[]) => {
      sent.push(...operations);
      if (operations[0].releaseContinuationPoint) return [{ handle: 2, serviceResult: 0, result: { values: [], truncated: false, continuationPoint: "" } }];
      return [await new Promise<OperationResult>((resolve) => (late = resolve))];
    });
    view.rerender(<HistoryPane bridge={bridge} node={other} enabled />);
    expect(sent.at(-1)).toMatchObject({ nodeId: historized.nodeId, releaseContinuationPoint: true });
    expect(screen.getByText("No historical values loaded.")).toBeTruthy();
    expect(rows()).toBe(0);

    // A read of the new node is under way when the user moves on again: its point is given back.
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    await waitFor(() => expect(late).toBeDefined());
    view.rerender(<HistoryPane bridge={bridge} node={historized} enabled />);
    await act(async () => late!({ handle: 3, serviceResult: 0, result: { values: [dataValue(5)], truncated: true, continuationPoint: "Cg==" } }));
    expect(sent.at(-1)).toMatchObject({ nodeId: other.nodeId, continuationPoint: "Cg==", releaseContinuationPoint: true });
    expect(rows()).toBe(0);
  });

  it("says when a page was cut instead of showing it as the whole interval", async () => {
    const { bridge } = fixture(() => ({ handle: 1, serviceResult: 0, result: { values: [dataValue(1), dataValue(2)], truncated: true, continuationPoint: "" } }));
    render(<HistoryPane bridge={bridge} node={historized} enabled />);
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    expect((await screen.findByText(/A page was cut after 2 values/)).textContent).toContain("narrower interval or fewer values per page");
    expect((screen.getByRole("button", { name: "Load more" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows a failed read as its status and an empty table, and GoodNoData as no values", async () => {
    let status = 0x80720000;
    const { bridge } = fixture(() =>
      status === 0 ? { handle: 1, serviceResult: 0, result: { values: [], truncated: false, continuationPoint: "" } } : { handle: 1, serviceResult: status, result: {} },
    );
    render(<HistoryPane bridge={bridge} node={historized} enabled />);
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Historical read failed: BadHistoryOperationUnsupported (0x80720000)");
    status = 0;
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    await screen.findByText("No historical values loaded.");
  });

  // The server going away on page four of a long read must not take the three pages already
  // shown with it; a fresh read that fails still starts from an empty table.
  it("keeps the pages loaded when Load more fails, drops its point, and empties the table when a fresh read fails", async () => {
    let failing = false;
    const { bridge, sent } = fixture();
    const page = bridge.sendOperations.getMockImplementation()!;
    bridge.sendOperations.mockImplementation(async (operations: readonly BridgeOperation[]) =>
      failing ? (sent.push(...operations), [{ handle: 9, serviceResult: 0x80860000, result: {} }]) : page(operations),
    );
    render(<HistoryPane bridge={bridge} node={historized} enabled />);
    fireEvent.change(field("Maximum values"), { target: { value: "1" } });
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    await waitFor(() => expect(rows()).toBe(1));
    for (let loaded = 2; loaded <= 3; loaded += 1) {
      fireEvent.click(screen.getByRole("button", { name: "Load more" }));
      await waitFor(() => expect(rows()).toBe(loaded));
    }

    failing = true;
    fireEvent.click(screen.getByRole("button", { name: "Load more" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Historical read failed: BadSecureChannelClosed (0x80860000). The values loaded before it are kept.",
    );
    expect(rows()).toBe(3);
    expect((screen.getByRole("button", { name: "Load more" }) as HTMLButtonElement).disabled).toBe(true);

    // Read history starts over without releasing the failed page's point, which is gone.
    const before = sent.length;
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    await waitFor(() => expect(sent).toHaveLength(before + 1));
    expect(sent.at(-1)).not.toHaveProperty("continuationPoint");
    expect((await screen.findByRole("alert")).textContent).toBe("Historical read failed: BadSecureChannelClosed (0x80860000)");
    await waitFor(() => expect(rows()).toBe(0));
  });

  it("turns the table's pages: the next page shows the next hundred values in the table's order", async () => {
    const at = (index: number) => `2026-12-19T09:00:00.${String(index).padStart(3, "0")}Z`;
    const values = Array.from({ length: 250 }, (_, index) => ({ UaType: 11, Value: index, SourceTimestamp: at(index) }));
    const { bridge } = fixture(() => ({ handle: 1, serviceResult: 0, result: { values, truncated: false, continuationPoint: "" } }));
    render(<HistoryPane bridge={bridge} node={historized} enabled />);
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    // Newest first: the first page holds 249 down to 150.
    expect(await screen.findByText(at(249))).toBeTruthy();
    expect(screen.getByText("1–100 of 250")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Go to next page" }));
    expect(await screen.findByText(at(149))).toBeTruthy();
    expect(screen.getByText("101–200 of 250")).toBeTruthy();
    expect(screen.queryByText(at(249))).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Go to next page" }));
    expect(await screen.findByText(at(49))).toBeTruthy();
    expect(screen.getByText("201–250 of 250")).toBeTruthy();
  });

  it("draws the first rows coming into the empty table in part, the rest of the page after that frame, and a read again whole", async () => {
    const at = (index: number) => `2026-12-19T09:00:00.${String(index).padStart(3, "0")}Z`;
    const values = Array.from({ length: 30 }, (_, index) => ({ UaType: 11, Value: index, SourceTimestamp: at(index) }));
    // The grid's code in, so that the table draws the rows it is handed from their first render.
    await loadDataTable();
    const { bridge } = fixture(() => ({ handle: 1, serviceResult: 0, result: { values, truncated: false, continuationPoint: "" } }));
    render(<HistoryPane bridge={bridge} node={historized} enabled />);
    const shown = () => values.filter((_, index) => screen.queryByText(at(index)) !== null).length;
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    expect(await screen.findByText(at(29))).toBeTruthy();
    expect(shown()).toBe(10);
    expect(screen.queryByText(at(19))).toBeNull();
    await waitFor(() => expect(shown()).toBe(30));

    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    await waitFor(() => expect(bridge.sendOperations).toHaveBeenCalledTimes(2));
    // Answered into a table that shows rows, the page is drawn whole at once.
    await waitFor(() => expect(screen.queryByRole("button", { name: "Reading…" })).toBeNull());
    expect(shown()).toBe(30);
  });

  it("disables every control for anything but a Variable", () => {
    const { bridge } = fixture();
    render(<HistoryPane bridge={bridge} node={{ nodeId: "i=85", nodeClass: 1 }} enabled />);
    expect(screen.getByText("Select a Variable to read historical data.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Read history" }) as HTMLButtonElement).disabled).toBe(true);
    expect(field("Maximum values").disabled).toBe(true);
  });

  it("shows a DataValue without status as Good (implicit)", async () => {
    const { bridge } = fixture(() => ({ handle: 1, serviceResult: 0, result: { values: [{ UaType: 11, Value: 2.5 }], truncated: false, continuationPoint: "" } }));
    render(<HistoryPane bridge={bridge} node={historized} enabled />);
    fireEvent.click(screen.getByRole("button", { name: "Read history" }));
    expect(await screen.findByText("Good (implicit)")).toBeTruthy();
    expect(screen.getAllByText("—")).toHaveLength(2);
  });
});
